import type { ComponentChildren } from 'preact';
import { StatusDot } from './marks';

export function Headline({ children, second }: { children: ComponentChildren; second?: string }) {
  return (
    <h1 class="headline">
      {children}
      {second && (
        <>
          <br />
          <span class="headline-second">{second}</span>
        </>
      )}
    </h1>
  );
}

/**
 * The rows of a screen above its bottom row. When they are taller than the panel allows (many
 * drives, a long error text) they scroll on their own, so the bottom row's buttons always stay in
 * the window.
 */
export function ScreenBody({ children }: { children: ComponentChildren }) {
  return <div class="screen-body">{children}</div>;
}

export function LeadText({ children }: { children: ComponentChildren }) {
  return <p class="lead">{children}</p>;
}

interface ButtonProps {
  children: ComponentChildren;
  onClick: () => void;
}

export function PrimaryButton({ children, onClick }: ButtonProps) {
  return (
    <button type="button" class="button primary" onClick={onClick}>
      {children}
    </button>
  );
}

export function SecondaryButton({ children, onClick }: ButtonProps) {
  return (
    <button type="button" class="button secondary" onClick={onClick}>
      {children}
    </button>
  );
}

export function StatusLine({ color, live, word }: { color: string; live?: boolean; word: string }) {
  return (
    <div class="status-line">
      <StatusDot color={color} live={live} />
      {word}
    </div>
  );
}

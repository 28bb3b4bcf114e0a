import { useEffect, useRef, useState } from 'preact/hooks';
import { brellState, places as askPlaces, runInstall } from './commands';
import { LegalFooter } from './components/LegalFooter';
import { PhaseView } from './components/PhaseView';
import { PreviewPanel } from './components/PreviewPanel';
import { ScreenTransition } from './components/ScreenTransition';
import { TitleBar } from './components/TitleBar';
import { nextFraction } from './progress';
import type { Phase, PlacesReply } from './types';

/** What a rejection says: an error's message, anything else (a native error text) as text. */
export function rejectionText(r: unknown): string {
  return r instanceof Error ? r.message : String(r);
}

/**
 * The footer of the welcome screen; every other screen has an empty element in its place. It goes
 * with its screen, so the Install button does not drop into its room while the screen leaves.
 */
function legalFooter(kind: string, leaving: boolean) {
  return kind === 'welcome' ? <LegalFooter inert={leaving} /> : <div class="legal-placeholder" />;
}

/** The whole wizard: title bar, the screen of the current phase, and the product picture. */
export function SetupPage() {
  const [phase, setPhase] = useState<Phase>({ kind: 'loading' });
  const [places, setPlaces] = useState<PlacesReply | null>(null);
  const [where, setWhere] = useState<string | null>(null);
  const shownRef = useRef<number | null>(null);
  // True from the click that starts an install until its answer: one install at a time.
  const running = useRef(false);

  // Derived on every render; kept across renders so it can only climb within one install.
  const shown = nextFraction(phase, shownRef.current);
  shownRef.current = shown;
  const busy = phase.kind === 'installing';

  useEffect(() => {
    brellState().then(
      (state) =>
        setPhase(state.installed ? { kind: 'present', version: state.version } : { kind: 'welcome' }),
      () => setPhase({ kind: 'welcome' }),
    );
    askPlaces().then(
      (reply) => {
        setPlaces(reply);
        setWhere(reply.root);
      },
      () => undefined,
    );
  }, []);

  const install = () => {
    if (running.current) return;
    running.current = true;
    setPhase({ kind: 'installing', stage: null });
    runInstall((stage) => setPhase({ kind: 'installing', stage }), where).then(
      (version) => {
        running.current = false;
        setPhase({ kind: 'done', version });
      },
      (r) => {
        running.current = false;
        setPhase({ kind: 'error', message: rejectionText(r) });
      },
    );
  };

  return (
    <div class="page">
      <TitleBar busy={busy} />
      <main class="main">
        <section class="panel left">
          <ScreenTransition id={phase.kind} class="screen" footer={legalFooter}>
            <PhaseView
              phase={phase}
              onInstall={install}
              shown={shown}
              places={places}
              where={where}
              onWhere={setWhere}
            />
          </ScreenTransition>
        </section>
        <PreviewPanel kind={phase.kind} shown={shown} />
      </main>
    </div>
  );
}

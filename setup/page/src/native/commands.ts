// The page's side of the shell's command bridge. Loaded on first use so that the page's first
// frame does not wait for it.
import type { WebShellBridge } from '../types';

function bridge(): WebShellBridge {
  const b = window.__webshell__;
  if (!b) throw new Error('The shell’s command bridge is not available.');
  return b;
}

/** Calls a command; a rejection is passed on exactly as the shell sent it. */
export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return bridge().invoke(cmd, args ?? {});
}

/** Subscribes to an event from any source; answers the function that ends the subscription. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return bridge().listen(event, handler);
}

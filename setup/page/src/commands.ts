// The page's wrappers of the native commands. Each one checks for the shell's bridge when it
// runs: without it the page is in its browser preview mode and answers from ./preview.
import {
  PREVIEW_FOLDER,
  previewBrellState,
  previewInstall,
  previewOpenLink,
  previewPlaces,
} from './preview';
import type { PlacesReply, ProductState, StageEvent, WindowActionName } from './types';

type CommandModule = typeof import('./native/commands');
type WindowModule = typeof import('./native/window');

let commandModule: Promise<CommandModule> | undefined;
let windowModule: Promise<WindowModule> | undefined;

function hasBridge(): boolean {
  return typeof window !== 'undefined' && window.__webshell__ !== undefined;
}

function loadCommands(): Promise<CommandModule> {
  commandModule ??= import('./native/commands');
  return commandModule;
}

/** Calls a native command; answers its reply or rejects with its rejection unchanged. */
export async function callCommand<T = unknown>(
  cmd: string,
  args?: Record<string, unknown>,
): Promise<T> {
  const native = await loadCommands();
  return (await native.invoke(cmd, args)) as T;
}

export function places(): Promise<PlacesReply> {
  if (!hasBridge()) return Promise.resolve(previewPlaces());
  return callCommand<PlacesReply>('places');
}

export function brellState(): Promise<ProductState> {
  if (!hasBridge()) return Promise.resolve(previewBrellState());
  return callCommand<ProductState>('brell_state');
}

export function pickFolder(): Promise<string | null> {
  if (!hasBridge()) return Promise.resolve(PREVIEW_FOLDER);
  return callCommand<string | null>('pick_folder');
}

/**
 * Runs one install: subscribes to "setup:stage" first, so no event can be missed, then calls
 * install_brell. The subscription ends as soon as the call has answered; events that still arrive
 * afterwards are dropped here too, so a finished install can never be shown as running again.
 */
export async function runInstall(
  onStage: (stage: StageEvent) => void,
  root: string | null = null,
): Promise<string> {
  if (!hasBridge()) return previewInstall(onStage);
  const native = await loadCommands();
  let active = true;
  const unlisten = await native.listen('setup:stage', (payload) => {
    if (active) onStage(payload as StageEvent);
  });
  try {
    return (await native.invoke('install_brell', { root })) as string;
  } finally {
    active = false;
    try {
      void Promise.resolve(unlisten()).catch(() => undefined);
    } catch {
      // The handler is already gone; a failed unsubscribe changes nothing for the page.
    }
  }
}

export function openBrell(): void {
  if (!hasBridge()) return;
  void callCommand('open_brell');
}

export function openNotices(): void {
  if (!hasBridge()) return;
  void callCommand('open_notices');
}

export function openLink(url: string): void {
  if (!hasBridge()) {
    previewOpenLink(url);
    return;
  }
  void callCommand('open_url', { url });
}

/** Minimize, close or start dragging the page's window; nothing is waited for or shown. */
export function windowAction(action: WindowActionName): void {
  if (!hasBridge()) return;
  windowModule ??= import('./native/window');
  void windowModule.then((m) => m.windowAction(action));
}

// Shapes of what the native side sends the page. Member names are the ones the commands write.

export interface DriveInfo {
  name: string;
  mount: string;
  total: number;
  free: number;
  removable: boolean;
}

/** The reply of `places`. */
export interface PlacesReply {
  drives: DriveInfo[];
  defaultDir: string | null;
  root: string | null;
  brellDir: string | null;
}

/** The reply of `brell_state`. */
export interface ProductState {
  installed: boolean;
  version: string | null;
}

/** The payload of "setup:stage". `received` and `total` come with "downloading" only. */
export interface StageEvent {
  stage: string;
  received?: number;
  total?: number | null;
}

export type Phase =
  | { kind: 'loading' }
  | { kind: 'welcome' }
  | { kind: 'present'; version: string | null }
  | { kind: 'installing'; stage: StageEvent | null }
  | { kind: 'done'; version: string }
  | { kind: 'error'; message: string };

export type PhaseKind = Phase['kind'];

export interface InstallStep {
  key: string;
  label: string;
  detail: string;
}

export const INSTALL_STEPS: readonly InstallStep[] = [
  { key: 'downloading', label: 'Download Tovarine Brell', detail: 'Getting the latest Brell.' },
  { key: 'verifying', label: 'Check the signature', detail: 'Only files we signed are run.' },
  { key: 'installing', label: 'Install for your account', detail: 'Unpacking. Almost done.' },
];

export type WindowActionName = 'minimize' | 'close' | 'drag';

/** What the shell injects into the page: the only way to native code. */
export interface WebShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __webshell__?: WebShellBridge;
  }
}

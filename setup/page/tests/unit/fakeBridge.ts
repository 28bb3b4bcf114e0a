// A stand-in for the shell's command bridge: records calls, answers from a table, emits events.
import type { WebShellBridge } from '../../src/types';

type Answer = (args: Record<string, unknown> | undefined) => Promise<unknown>;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (r: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBridge implements WebShellBridge {
  calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  handlers = new Map<string, Set<(payload: unknown) => void>>();
  unlistens = 0;
  /** When false, unlisten only counts: the handler stays, as with a slow shell. */
  removeOnUnlisten = true;
  listenAnswer: (() => Promise<void>) | null = null;

  constructor(public answers: Record<string, Answer> = {}) {}

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd.startsWith('plugin:window|')) return Promise.resolve(null);
    const answer = this.answers[cmd];
    return answer ? answer(args) : Promise.reject(`unknown command ${cmd}`);
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    this.calls.push({ cmd: 'listen', args: { event } });
    if (this.listenAnswer) await this.listenAnswer();
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      this.unlistens++;
      if (this.removeOnUnlisten) set.delete(handler);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export function install(bridge: FakeBridge | undefined): void {
  if (bridge) window.__webshell__ = bridge;
  else delete window.__webshell__;
}

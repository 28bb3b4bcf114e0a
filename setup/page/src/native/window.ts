// Window operations of the page's own window, through the shell's window commands.
import type { WindowActionName } from '../types';
import { invoke } from './commands';

/** The label of the one window the page lives in. */
const WINDOW_LABEL = 'main';

export function windowAction(action: WindowActionName): Promise<unknown> {
  const command =
    action === 'minimize' ? 'minimize' : action === 'close' ? 'close' : 'start_dragging';
  return invoke(`plugin:window|${command}`, { label: WINDOW_LABEL });
}

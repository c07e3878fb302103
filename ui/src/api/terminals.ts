// Wrappers of the terminal commands. Output arrives as byte arrays on its channel; the end of
// the shell arrives once on the exit channel.
import { Channel, invoke } from "../ipc";

export interface TerminalExit {
  id: string;
  code: number | null;
}

export const terminalsApi = {
  open: (serverId: string, cols: number, rows: number, command: string | null, onOutput: Channel<Uint8Array>, onExit: Channel<TerminalExit>) =>
    invoke<string>("terminal_open", { serverId, cols, rows, command, onOutput, onExit }),
  openLocal: (cols: number, rows: number, onOutput: Channel<Uint8Array>, onExit: Channel<TerminalExit>) =>
    invoke<string>("terminal_open_local", { cols, rows, onOutput, onExit }),
  write: (id: string, data: string) => invoke<null>("terminal_write", { id, data }),
  resize: (id: string, cols: number, rows: number) => invoke<null>("terminal_resize", { id, cols, rows }),
  close: (id: string) => invoke<null>("terminal_close", { id }),
  cwd: (id: string) => invoke<string | null>("terminal_cwd", { id }),
};

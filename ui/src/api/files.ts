// Wrappers of the remote file commands: listing, operations, text files and transfers.
import { Channel, invoke } from "../ipc";

export type FileKind = "file" | "dir" | "link" | "other";

export interface FileEntry {
  name: string;
  kind: FileKind;
  targetIsDir: boolean;
  targetBroken: boolean;
  size: number;
  mtime: number | null;
  octal: string;
  perms: string;
  user: string;
  group: string;
  linkTarget: string | null;
}

export interface FilesCapabilities {
  home: string;
  user: string;
  tools: string[];
  packageManager: string | null;
  users: string[];
  groups: string[];
}

export type ArchiveFormat = ".tar.gz" | ".zip";

export type FileOp =
  | { op: "newFile"; dir: string; name: string }
  | { op: "newFolder"; dir: string; name: string }
  | { op: "rename"; dir: string; from: string; to: string }
  | { op: "duplicate"; dir: string; from: string; to: string }
  | { op: "move"; dir: string; names: string[]; toDir: string }
  | { op: "delete"; paths: string[] }
  | { op: "chmod"; paths: string[]; octal: string; recursive: boolean }
  | { op: "chown"; paths: string[]; user: string; group: string; recursive: boolean }
  | { op: "compress"; dir: string; names: string[]; archiveName: string; format: ArchiveFormat }
  | { op: "extract"; dir: string; archiveName: string };

export interface FileContent {
  text: string | null;
  size: number;
  mtime: string;
  binary: boolean;
  tooLarge: boolean;
}

export type TransferEvent =
  | { event: "started"; data: { total: number } }
  | { event: "progress"; data: { done: number } };

// A transfer's answer: null, or what it left out of folder trees (links, FIFOs, sockets, devices
// and names this computer cannot hold): the first paths and how many there were.
export type TransferReply = null | { skipped: string[]; skippedCount: number };

export const filesApi = {
  capabilities: (id: string) => invoke<FilesCapabilities>("files_capabilities", { id }),
  list: (id: string, path: string, sudo: boolean) => invoke<FileEntry[]>("files_list", { id, path, sudo }),
  op: (id: string, op: FileOp, sudo: boolean) => invoke<null>("files_op", { id, op, sudo }),
  read: (id: string, path: string, sudo: boolean) => invoke<FileContent>("file_read", { id, path, sudo }),
  write: (id: string, path: string, text: string, mtime: string, sudo: boolean) =>
    invoke<string>("file_write", { id, path, text, mtime, sudo }),
  upload: (id: string, transferId: string, localPaths: string[], remoteDir: string, sudo: boolean, onEvent: Channel<TransferEvent>) =>
    invoke<TransferReply>("files_upload", { id, transferId, localPaths, remoteDir, sudo, onEvent }),
  download: (id: string, transferId: string, remotePaths: string[], localDir: string, sudo: boolean, onEvent: Channel<TransferEvent>) =>
    invoke<TransferReply>("files_download", { id, transferId, remotePaths, localDir, sudo, onEvent }),
  localConflicts: (localDir: string, names: string[]) => invoke<string[]>("files_local_conflicts", { localDir, names }),
  cancelTransfer: (transferId: string) => invoke<null>("transfer_cancel", { transferId }),
  copyBetween: (
    fromId: string,
    remotePaths: string[],
    fromSudo: boolean,
    toId: string,
    toDir: string,
    toSudo: boolean,
    removeOriginals: boolean,
    transferId: string,
    onEvent: Channel<TransferEvent>,
  ) =>
    invoke<TransferReply>("files_copy_between", { fromId, remotePaths, fromSudo, toId, toDir, toSudo, removeOriginals, transferId, onEvent }),
};

// Local paths of files dropped from the desktop onto the window, as the shell reports them.
export const FILES_DROPPED_EVENT = "files-dropped";

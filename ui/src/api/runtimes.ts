// Wrappers of the runtime commands and the records they answer.
import { invoke } from "../ipc";

export type RuntimeKind = "node" | "go" | "bun";

export interface ScanHost {
  machine: string;
  user: string;
  home: string;
  osId: string;
  codename: string;
  osName: string;
  packageManager: string;
  musl: boolean;
  avx2: boolean;
  tools: string[];
}

export interface InstallOrigin {
  kind: string;
  label: string;
  package: string | null;
}

export interface RuntimeInstall {
  id: string;
  runtime: string;
  path: string;
  realPath: string;
  version: string;
  origin: InstallOrigin;
  binDir: string;
  prefix: string;
}

export interface DefaultBinary {
  path: string;
  realPath: string;
}

export interface NvmInfo {
  dir: string;
  version: string;
  defaultVersion: string;
}

export interface RuntimeScan {
  host: ScanHost;
  installs: RuntimeInstall[];
  systemDefault: Record<string, DefaultBinary>;
  loginDefault: Record<string, DefaultBinary>;
  nvm: NvmInfo | null;
  complete: boolean;
  canSudo: boolean;
  arch: Partial<Record<RuntimeKind, string>>;
}

export interface AvailableVersions {
  versions: string[];
  lines: [string, string][];
}

export interface PhpInstalledLine {
  line: string;
  pkgVersion: string;
  candidate: string;
  hasFpm: boolean;
  fpmActive: string;
  fpmEnabled: string;
  updateAvailable: boolean;
}

export interface PhpOverview {
  lines: PhpInstalledLine[];
  alternative: string;
  availableLines: [string, string][];
  repoEnabled: boolean;
  complete: boolean;
}

export const runtimesApi = {
  npmGlobals: (id: string, binDir: string) => invoke<string>("rt_npm_globals", { id, binDir }),
  nvmSetDefault: (id: string, version: string) => invoke<null>("rt_nvm_set_default", { id, version }),
  nvmUninstall: (id: string, version: string) => invoke<string>("rt_nvm_uninstall", { id, version }),
  phpOverview: (id: string) => invoke<PhpOverview>("rt_php_overview", { id }),
  scan: (id: string) => invoke<RuntimeScan>("rt_scan", { id }),
  available: (id: string, kind: RuntimeKind, arch: string | null) => invoke<AvailableVersions>("rt_available", { id, kind, arch }),
};

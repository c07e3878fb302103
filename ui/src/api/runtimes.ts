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

export interface PhpModuleInfo {
  name: string;
  package: string;
  cli: boolean;
  fpm: boolean;
}

export interface PhpDetail {
  line: string;
  sapis: string[];
  modules: PhpModuleInfo[];
  builtin: string[];
  installed: string[];
  packages: [string, string][];
  complete: boolean;
}

export type PhpTaskAction = "update" | "install" | "uninstall" | "aptUpdate" | "addRepo" | "removeRepo" | "installPackage" | "removePackage";

export interface PhpTaskRequest {
  line?: string;
  package?: string;
  fpm?: boolean;
  extensions?: string[];
  makeDefault?: boolean;
}

export interface PhpFpmStatus {
  props: Record<string, string>;
  pools: string[][];
  log: string[];
  complete: boolean;
}

export type PhpFpmAction = "start" | "stop" | "restart" | "reload" | "enable" | "disable";

export interface PhpIniSettings {
  sapi: string;
  values: Record<string, string>;
  loadedFile: string;
  scanDir: string;
  overrideFile: string;
  overrideLines: string[];
}

export interface PhpIniSaveResult {
  message: string;
  level: "ok" | "warn";
}

export interface RuntimeRef {
  isCron: boolean;
  target: string;
  title: string;
  lines: string[];
}

export interface RefsRewriteResult {
  changed: [string, string][];
  failed: [string, string][];
  reloaded: boolean;
  units: [string, string][];
}

export const runtimesApi = {
  refsFind: (id: string, oldPath: string) => invoke<RuntimeRef[]>("rt_refs_find", { id, oldPath }),
  refsRewrite: (id: string, oldPath: string, newPath: string, files: string[], cronUsers: string[]) =>
    invoke<RefsRewriteResult>("rt_refs_rewrite", { id, oldPath, newPath, files, cronUsers }),
  restartUnit: (id: string, unit: string) => invoke<string>("rt_restart_unit", { id, unit }),
  phpIni: (id: string, line: string, sapi: string) => invoke<PhpIniSettings>("rt_php_ini", { id, line, sapi }),
  phpIniSave: (id: string, line: string, sapi: string, edit: Record<string, string>) => invoke<PhpIniSaveResult>("rt_php_ini_save", { id, line, sapi, edit }),
  phpIniFile: (id: string, line: string, path: string) => invoke<string>("rt_php_ini_file", { id, line, path }),
  phpIniFileSave: (id: string, line: string, sapi: string, path: string, text: string) =>
    invoke<string>("rt_php_ini_file_save", { id, line, sapi, path, text }),
  phpModule: (id: string, line: string, module: string, enable: boolean) => invoke<string>("rt_php_module", { id, line, module, enable }),
  phpFpm: (id: string, line: string) => invoke<PhpFpmStatus>("rt_php_fpm", { id, line }),
  phpFpmAction: (id: string, line: string, action: PhpFpmAction) => invoke<null>("rt_php_fpm_action", { id, line, action }),
  phpTask: (id: string, action: PhpTaskAction, request: PhpTaskRequest = {}) =>
    invoke<string>("rt_php_task", {
      id,
      action,
      line: request.line ?? null,
      package: request.package ?? null,
      fpm: request.fpm ?? null,
      extensions: request.extensions ?? null,
      makeDefault: request.makeDefault ?? null,
    }),
  phpSetDefault: (id: string, line: string) => invoke<string>("rt_php_set_default", { id, line }),
  phpDetail: (id: string, line: string) => invoke<PhpDetail>("rt_php_detail", { id, line }),
  install: (id: string, kind: RuntimeKind, version: string, arch: string, makeDefault: boolean, title: string | null) =>
    invoke<string>("rt_install", { id, kind, version, arch, makeDefault, title }),
  setDefault: (id: string, kind: RuntimeKind, path: string, binDir: string, version: string) =>
    invoke<string>("rt_set_default", { id, kind, path, binDir, version }),
  uninstall: (id: string, kind: RuntimeKind, version: string) => invoke<string>("rt_uninstall", { id, kind, version }),
  removePackage: (id: string, pkg: string, manager: string, title: string | null) =>
    invoke<string>("rt_remove_package", { id, package: pkg, manager, title }),
  nvmInstallSelf: (id: string) => invoke<string>("rt_nvm_install_self", { id }),
  nvmInstall: (id: string, version: string, makeDefault: boolean, title: string | null) =>
    invoke<string>("rt_nvm_install", { id, version, makeDefault, title }),
  npmGlobals: (id: string, binDir: string) => invoke<string>("rt_npm_globals", { id, binDir }),
  nvmSetDefault: (id: string, version: string) => invoke<null>("rt_nvm_set_default", { id, version }),
  nvmUninstall: (id: string, version: string) => invoke<string>("rt_nvm_uninstall", { id, version }),
  phpOverview: (id: string) => invoke<PhpOverview>("rt_php_overview", { id }),
  scan: (id: string) => invoke<RuntimeScan>("rt_scan", { id }),
  available: (id: string, kind: RuntimeKind, arch: string | null) => invoke<AvailableVersions>("rt_available", { id, kind, arch }),
};

// Which syntax the editor colours a file with, from its name alone.
export type EditorLanguage =
  | "dockerfile"
  | "nginx"
  | "javascript"
  | "typescript"
  | "tsx"
  | "json"
  | "yaml"
  | "python"
  | "markdown"
  | "html"
  | "css"
  | "sql"
  | "php"
  | "xml"
  | "shell"
  | "toml"
  | "properties"
  | "text";

const BY_EXTENSION: Record<string, EditorLanguage> = {
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "javascript",
  ts: "typescript",
  tsx: "tsx",
  json: "json",
  yml: "yaml",
  yaml: "yaml",
  py: "python",
  md: "markdown",
  html: "html",
  htm: "html",
  css: "css",
  scss: "css",
  sql: "sql",
  php: "php",
  xml: "xml",
  svg: "xml",
  sh: "shell",
  bash: "shell",
  zsh: "shell",
  toml: "toml",
  ini: "properties",
  env: "properties",
  properties: "properties",
  cnf: "properties",
  conf: "nginx",
};

export function languageOf(fileName: string): EditorLanguage {
  const name = fileName.toLowerCase();
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 ? name.slice(dot + 1) : "";
  if (name === "dockerfile" || name.startsWith("dockerfile.")) return "dockerfile";
  if (name.includes("nginx") || (extension === "conf" && name.includes("site"))) return "nginx";
  const known = Object.hasOwn(BY_EXTENSION, extension) ? BY_EXTENSION[extension] : undefined;
  if (known) return known;
  if (name.startsWith(".") && (name.endsWith("rc") || name.includes("profile"))) return "shell";
  return "text";
}

// The text after the last "/" of a path.
export const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

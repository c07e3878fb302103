// What the Deploy page derives from an app: the repository's web path, relative times, the name
// an app is saved with, and the editor's starting point.
import type { DeployApp } from "../../api/deploy";

// "git@github.com:acme/shop.git" → "github.com/acme/shop".
export function webPath(repo: string): string {
  let rest = repo.replace("git@", "").replace("https://", "").replace("ssh://", "");
  const at = rest.indexOf("@");
  const slash = rest.indexOf("/");
  if (at >= 0 && (slash < 0 || at < slash)) rest = rest.slice(at + 1);
  return rest.replace(".git", "").replaceAll(":", "/");
}

export function isSshRepo(repo: string): boolean {
  return repo.startsWith("git@") || repo.startsWith("ssh://");
}

// "just now", "3 min ago", "2 h ago", "4 d ago" for a Unix time in seconds.
export function relativeTime(unixSeconds: number, nowMs: number = Date.now()): string {
  const s = Math.max(0, Math.round(nowMs / 1000 - unixSeconds));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} d ago`;
}

// The app as saved: the name trimmed, or the repository's last path part, or "app".
export function appToSave(app: DeployApp): DeployApp {
  const trimmed = app.name.trim();
  if (trimmed) return { ...app, name: trimmed };
  const parts = webPath(app.repo).split("/");
  return { ...app, name: parts[parts.length - 1] || "app" };
}

export function canSave(app: DeployApp): boolean {
  return [app.repo, app.path, app.branch, app.user].every((v) => v.trim() !== "");
}

export function newApp(id: string): DeployApp {
  return { id, name: "", repo: "", branch: "main", path: "/var/www/app", user: "www-data", commands: "", autoDeploy: false };
}

export const githubHost = "github.com";

export function githubKeysUrl(repo: string): string | null {
  const path = webPath(repo);
  return path.startsWith(`${githubHost}/`) ? `https://${path}/settings/keys/new` : null;
}

export function deployCommand(id: string): string {
  return `sudo /usr/local/lib/quarn/deploy-${id}.sh`;
}

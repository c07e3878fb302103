// Pure rules of the Compose tab and its editor.
export const starterCompose = 'services:\n  web:\n    image: nginx:alpine\n    restart: unless-stopped\n    ports:\n      - "8080:80"\n';

export const projectNamePattern = /^[a-z0-9][a-z0-9_-]*$/;
export const projectNameMessage = "Project names use lowercase letters, digits, '-' and '_', and start with a letter or digit.";

export function composeDotClass(status: string): string {
  if (status.startsWith("running")) return "compose-dot ok";
  if (status.includes("exited")) return "compose-dot muted";
  return "compose-dot warn";
}

// The host name rules, as the back end checks them, for the sheet's hint.
export function hostnameProblem(name: string): string | null {
  if (name === "") return "Enter a hostname.";
  if (new TextEncoder().encode(name).length > 253) return "The hostname is too long.";
  for (const part of name.split(".")) {
    if (part.length === 0 || part.length > 63) return "Each part between dots must have 1 to 63 characters.";
    if (part.startsWith("-") || part.endsWith("-")) return "A part cannot start or end with a hyphen.";
    if (!/^[A-Za-z0-9-]+$/.test(part)) return "Use only letters, digits, hyphens and dots.";
  }
  return null;
}

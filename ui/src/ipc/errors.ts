// Turns whatever a call rejected with into the sentence shown to the user.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === "object" && "kind" in reason) {
    const { kind, message } = reason as { kind: unknown; message?: unknown };
    const text = typeof message === "string" ? message : "";
    switch (kind) {
      case "hostKeyChanged":
        return "The server's identity (host key) has changed since you last connected.";
      case "authFailed":
        return text || "Authentication failed.";
      case "unreachable":
        return text || "Could not reach the server.";
    }
  }
  if (reason !== null && typeof reason === "object") {
    try {
      return JSON.stringify(reason);
    } catch {
      return String(reason);
    }
  }
  return String(reason);
}

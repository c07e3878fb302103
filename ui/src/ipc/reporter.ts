// Sends script errors that no screen caught to the back end, which writes them to its standard
// error stream. Nothing is shown to the user.
import { invoke } from "./bridge";

export function reportFrontendError(message: string): void {
  invoke("frontend_error", { message }).catch(() => {});
}

export function describeError(event: ErrorEvent): string {
  const error = event.error as { stack?: unknown } | undefined;
  const where = `${event.message} at ${event.filename}:${event.lineno}:${event.colno}`;
  return typeof error?.stack === "string" && error.stack ? `${where}\n${error.stack}` : where;
}

export function describeRejection(reason: unknown): string {
  if (reason instanceof Error) return `unhandled rejection: ${reason.stack || reason.message}`;
  return `unhandled rejection: ${String(reason)}`;
}

export function installErrorReporter(target: Window = window): void {
  target.addEventListener("error", (event) => reportFrontendError(describeError(event)));
  target.addEventListener("unhandledrejection", (event) =>
    reportFrontendError(describeRejection(event.reason)),
  );
}

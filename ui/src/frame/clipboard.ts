// Copying to the desktop clipboard. A secret is taken off the clipboard a minute later, unless
// something else was copied meanwhile.
import { shellApi } from "../api/app";
import { errorText, toast, type ToastKind, type ToastOptions } from "../ipc";

export const CLEAR_AFTER_MS = 60_000;

export function copySecret(text: string, notice: string): Promise<void> {
  return shellApi
    .copyText(text)
    .then(() => {
      toast(notice);
      setTimeout(() => {
        shellApi
          .readText()
          .then((now) => (now === text ? shellApi.copyText("") : null))
          .catch(() => shellApi.copyText("").catch(() => {}));
      }, CLEAR_AFTER_MS);
    })
    .catch((e) => toast(errorText(e), "error"));
}

export function copyPlain(text: string, notice: string, kind: ToastKind = "info", options?: ToastOptions): Promise<void> {
  return shellApi
    .copyText(text)
    .then(() => toast(notice, kind, options))
    .catch((e) => toast(errorText(e), "error"));
}

// A native two-button question, asked through the shell's dialog facility.
import { invoke } from "./bridge";

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning";
  okLabel?: string;
  cancelLabel?: string;
}

export async function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const answer = await invoke<boolean>("plugin:dialog|message", {
    message,
    title: options.title ?? "Quarn",
    kind: options.kind ?? "info",
    okLabel: options.okLabel ?? "Yes",
    cancelLabel: options.cancelLabel ?? "No",
  });
  return answer === true;
}

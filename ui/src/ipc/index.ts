export { Channel, installBridge, invoke, listen } from "./bridge";
export type { EventHandler, QuarnEvent, UnlistenFn } from "./bridge";
export { errorText } from "./errors";
export { holdToasts, setActiveServerName, subscribeToasts, toast } from "./toast";
export type { Toast, ToastKind, ToastOptions } from "./toast";
export { installErrorReporter, reportFrontendError } from "./reporter";
export { confirmDialog } from "./dialog";
export type { ConfirmOptions } from "./dialog";

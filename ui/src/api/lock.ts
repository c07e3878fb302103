// Wrappers of the application-lock commands.
import { invoke } from "../ipc";

export const lockApi = {
  supported: () => invoke<boolean>("lock_supported"),
  state: () => invoke<boolean>("lock_state"),
  now: () => invoke<null>("lock_now"),
  unlock: () => invoke<boolean>("lock_unlock"),
  authenticate: (reason: string) => invoke<boolean>("lock_authenticate", { reason }),
};

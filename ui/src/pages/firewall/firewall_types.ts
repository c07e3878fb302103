// The types the firewall page and its views hand each other.
import type { FirewallView, Op } from "../../api/firewall";
import type { Server } from "../../api/servers";

export interface Confirmation {
  title: string;
  message: string;
  label: string;
  danger?: boolean;
  action: () => void;
}

// What the views and their dialogs get from the page.
export interface FirewallContext {
  server: Server;
  view: FirewallView;
  busy: string | null;
  // A change is being sent, its progress is shown, or its rollback is pending on the server.
  working: boolean;
  // Why the change controls are disabled while a rollback is pending, for their tooltip.
  hold: string | null;
  confirm: (c: Confirmation) => void;
  perform: (title: string, op: Op) => Promise<boolean>;
  reload: () => void;
  setDialogOpen: (open: boolean) => void;
}

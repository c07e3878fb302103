// The assistant's dialog; the assistant itself comes with its own feature.
import { assistantStore, closeAssistant } from "../state/assistant";
import { useStore } from "../state/store";
import { Modal, NotAvailable } from "./dialogs";

export function AssistantDialog() {
  const { request } = useStore(assistantStore);
  if (!request) return null;
  return (
    <Modal title="Ask AI" onClose={closeAssistant}>
      <NotAvailable />
    </Modal>
  );
}

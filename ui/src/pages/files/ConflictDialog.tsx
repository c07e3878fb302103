// Asks what to do with names that already exist where items are about to be written.
import { Modal } from "../../frame/dialogs";
import { conflictTitle, type ConflictChoice } from "./transfer_rules";

const SHOWN = 12;

export function ConflictDialog(props: { names: readonly string[]; folder: string; onAnswer: (choice: ConflictChoice) => void }) {
  const { names, onAnswer } = props;
  return (
    <Modal
      title={conflictTitle(names)}
      description={`In ${props.folder}. Replacing overwrites them; this can't be undone.`}
      width={460}
      onClose={() => onAnswer("cancel")}
      footer={
        <>
          <button className="button" onClick={() => onAnswer("cancel")}>
            Cancel
          </button>
          <button className="button" onClick={() => onAnswer("skip")}>
            Skip existing
          </button>
          <button className="button danger" onClick={() => onAnswer("replace")}>
            Replace
          </button>
        </>
      }
    >
      <ul className="conflict-names mono small">
        {names.slice(0, SHOWN).map((name) => (
          <li key={name}>{name}</li>
        ))}
        {names.length > SHOWN && <li className="muted">and {names.length - SHOWN} more</li>}
      </ul>
    </Modal>
  );
}

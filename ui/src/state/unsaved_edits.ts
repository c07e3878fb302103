// Editors that hold changes not yet written register here while they have them.
import { useEffect, useState } from "react";

const editors = new Set<string>();
let nextEditor = 1;

export function markUnsaved(editorId: string): void {
  editors.add(editorId);
}

export function clearUnsaved(editorId: string): void {
  editors.delete(editorId);
}

export function unsavedCount(): number {
  return editors.size;
}

// An id of its own for each editor that is opened, kept while it stays open.
export function useEditorId(prefix: string): string {
  const [id] = useState(() => `${prefix}-${nextEditor++}`);
  return id;
}

// Registers the editor while `edited` holds, and drops it when the editor goes.
export function useUnsavedEdits(editorId: string, edited: boolean): void {
  useEffect(() => {
    if (edited) markUnsaved(editorId);
    else clearUnsaved(editorId);
  }, [edited, editorId]);
  useEffect(() => () => clearUnsaved(editorId), [editorId]);
}

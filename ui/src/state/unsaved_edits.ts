// Editors that hold changes not yet written register here while they have them.
const editors = new Set<string>();

export function markUnsaved(editorId: string): void {
  editors.add(editorId);
}

export function clearUnsaved(editorId: string): void {
  editors.delete(editorId);
}

export function unsavedCount(): number {
  return editors.size;
}

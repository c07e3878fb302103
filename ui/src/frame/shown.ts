// Pages stay mounted while another server tab or page is in front; they are hidden then.
// True unless the element or one of its ancestors is hidden.
export function isShown(element: HTMLElement | null): boolean {
  for (let node = element; node; node = node.parentElement) if (node.hidden) return false;
  return element !== null && element.isConnected;
}

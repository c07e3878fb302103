import { EditorView } from "@codemirror/view";
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { DockerStatusReply } from "../../api/docker";
import type { ImageSummary, NetworkSummary, VolumeSummary } from "../../api/docker_resources";
import { makeServer } from "../../state/fixtures";
import { byPlaceholder, byText, click, flush, render, typeInto, type Rendered } from "../../state/render";
import { deferredAnswer, installBackend, type Answer, type FakeBackend, type Pending } from "../../state/test_backend";
import { unsavedCount } from "../../state/unsaved_edits";
import { viewStore } from "../../state/view";
import { DockerPage } from "./DockerPage";
import { applyVolumeUsage, carryVolumeFigures, imageMatches, volumeUsers } from "./resource_view";
import { endTask, stubTextLayout, waitForEditor } from "../../test/support";

stubTextLayout();

const server = makeServer({ id: "s1", username: "root" });
const status: DockerStatusReply = {
  engine: {
    installed: true, clientVersion: "20.10.24", serverVersion: "20.10.24", composeVersion: "", isPodman: false,
    initSystem: "systemd", active: true, enabled: true, packageManager: "apt-get", isRoot: true, direct: true,
    sessionInDockerGroup: false, userInDockerGroup: false, useSudo: false,
  },
  canRoot: true,
};
const image = (repository: string, tag: string, imageId: string, inUse: boolean): ImageSummary => ({
  imageId, repository, tag, size: "1.98MB", createdSince: "1 hour ago", createdAt: "", containerCount: null,
  reference: repository === "<none>" || tag === "<none>" ? imageId : `${repository}:${tag}`, inUse,
});
const volume = (name: string, links: number | null, size: string | null): VolumeSummary => ({
  name, driver: "local", mountpoint: `/var/lib/docker/volumes/${name}/_data`, scope: "local", links, size,
});
const network = (name: string, containers: string[], isBuiltin = false): NetworkSummary => ({
  id: `${name}-id`, name, driver: "bridge", scope: "local", subnets: ["172.28.0.0/16"], isInternal: false, containers, isBuiltin,
});

let backend: FakeBackend;
let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  viewStore.set({ devTab: null });
});

async function open(tab: string, more: Record<string, Answer> = {}) {
  viewStore.set({ devTab: tab });
  backend = installBackend({
    docker_status: () => status,
    docker_engine_update: () => null,
    docker_containers: () => [],
    docker_images: () => [image("nginx", "alpine", "sha256:aaaa", false), image("<none>", "<none>", "sha256:0123456789abcdef", true)],
    docker_image_remove: () => null,
    docker_pull: () => "t1",
    docker_prune_images: () => "1.2 GB",
    docker_volumes: () => [volume("data", null, null), volume("old", null, null)],
    docker_volume_usage: () => ({ data: [2, "10MB"], old: [0, "0B"] }),
    docker_volume_create: () => null,
    docker_networks: () => [network("app-net", ["api", "web"]), network("bridge", [], true)],
    docker_network_create: () => null,
    docker_disk_usage: () => [{ kind: "Images", total: "2", active: "1", size: "2MB", reclaimable: "1MB (50%)" }],
    docker_prune: () => "task-9",
    docker_reclaimed: () => "1.0 MB",
    docker_compose_list: () => [
      { name: "shop", status: "running(1)", configFiles: ["/srv/shop/compose.yaml"] },
      { name: "bare", status: "exited(1)", configFiles: [] },
    ],
    docker_compose_action: () => "task-c",
    docker_compose_save: () => "task-s",
    ...more,
  });
  view = await render(<DockerPage server={server} />);
  await flush();
  await flush();
  return view.container;
}

// Opens the Compose editor on the project shop, whose file reads "services: {}\n".
async function editShop(more: Record<string, Answer>): Promise<EditorView> {
  const root = await open("compose", { docker_compose_read: () => "services: {}\n", ...more });
  await click(byText(root.querySelector('[data-project="shop"]')!, "button", "Edit"));
  return waitForEditor();
}

describe("Docker resource tabs", () => {
  it("lists images with in-use marks, counts them and removes an image in use by force", async () => {
    const root = await open("images");
    expect(root.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe("Images2");
    expect(root.textContent).toContain("Remove 1 dangling");
    expect(root.textContent).toContain("0123456789ab");
    expect(root.querySelector('[data-image="sha256:0123456789abcdef"]')?.textContent).toContain("in use");
    await click(root.querySelector('[aria-label="Remove 0123456789ab"]')!);
    expect(document.body.textContent).toContain("A container still uses this image. It is removed by force");
    await click(byText(document.body, ".modal button", "Remove"));
    await flush();
    expect(backend.sent("docker_image_remove")).toEqual([{ id: "s1", reference: "sha256:0123456789abcdef", force: true }]);
    expect(backend.sent("docker_images").length).toBe(2);
    await typeInto(byPlaceholder(root, "Filter images"), "NGINX");
    expect(root.querySelectorAll("tbody tr").length).toBe(1);
  });

  it("fills the volume figures from the disk usage and offers the unused ones", async () => {
    const root = await open("volumes");
    await flush();
    expect(root.querySelector('[data-volume="data"]')?.textContent).toContain("2 containers");
    expect(root.querySelector('[data-volume="old"]')?.textContent).toContain("unused");
    expect(root.textContent).toContain("Delete 1 unused");
    await click(byText(root, "button", "Create volume"));
    const create = byText(document.body, ".modal button", "Create") as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    await typeInto(byPlaceholder(document.body, "app-data"), "  cache ");
    await click(create);
    await flush();
    expect(backend.sent("docker_volume_create")).toEqual([{ id: "s1", name: "cache" }]);
  });

  it("keeps each row's spinner until its own removal has ended", async () => {
    const removals: Pending[] = [];
    const root = await open("volumes", { docker_volume_remove: deferredAnswer(removals) });
    await flush();
    for (const name of ["data", "old"]) {
      await click(root.querySelector(`[aria-label="Delete ${name}"]`)!);
      await click(byText(document.body, ".modal button", "Delete"));
    }
    expect(removals.map((r) => r.args.name)).toEqual(["data", "old"]);
    await act(async () => removals[0].resolve(null));
    await flush();
    expect(root.querySelector('[aria-label="Delete data"]')).not.toBeNull();
    expect(root.querySelector('[aria-label="Delete old"]')).toBeNull();
    await act(async () => removals[1].resolve(null));
    await flush();
    expect(root.querySelector('[aria-label="Delete old"]')).not.toBeNull();
  });

  it("names the attached containers before removing a network, and keeps built-ins", async () => {
    const root = await open("networks");
    expect(root.querySelector('[aria-label="Remove bridge"]')).toBeNull();
    expect(root.querySelector('[data-network="bridge"]')?.textContent).toContain("built-in");
    await click(root.querySelector('[aria-label="Remove app-net"]')!);
    expect(document.body.textContent).toContain("Containers still attached (api, web) must be disconnected first; Docker refuses otherwise.");
  });

  it("cleans up with the chosen steps and reports the reclaimed space", async () => {
    const root = await open("containers");
    await click(byText(root, "button", "Clean up"));
    const dialog = () => document.querySelector('[aria-label="Clean up unused Docker data"]')!;
    expect(dialog().textContent).toContain("1MB (50%)");
    const box = (label: string) => dialog().querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
    await click(box("All unused images"));
    expect(box("Dangling images").disabled).toBe(true);
    await click(box("Unused volumes"));
    expect(byText(dialog(), ".modal-foot button", "Clean up").className).toContain("danger");
    await click(byText(dialog(), ".modal-foot button", "Clean up"));
    await flush();
    expect(backend.sent("docker_prune")).toEqual([
      { id: "s1", choices: { stoppedContainers: true, danglingImages: true, allUnusedImages: true, buildCache: true, unusedNetworks: false, unusedVolumes: true } },
    ]);
    endTask({ id: "task-9", title: "Clean up unused Docker data", kind: "Docker", status: "completed", lines: ["Total reclaimed space: 1MB"] });
    await flush();
    await flush();
    expect(backend.sent("docker_reclaimed")).toEqual([{ lines: ["Total reclaimed space: 1MB"] }]);
    expect(dialog().textContent).toContain("Reclaimed 1.0 MB.");
    expect(byText(dialog(), ".modal-foot button", "Done")).toBeTruthy();
    expect(backend.sent("docker_disk_usage")).toHaveLength(2);
  });

  it("shows the disk usage read after a clean-up even when the first reading comes back later", async () => {
    const readings: Pending[] = [];
    const root = await open("containers", { docker_disk_usage: deferredAnswer(readings) });
    await click(byText(root, "button", "Clean up"));
    const dialog = () => document.querySelector('[aria-label="Clean up unused Docker data"]')!;
    await click(byText(dialog(), ".modal-foot button", "Clean up"));
    await flush();
    endTask({ id: "task-9", title: "Clean up unused Docker data", kind: "Docker", status: "completed", lines: ["Total reclaimed space: 1MB"] });
    await flush();
    await flush();
    expect(readings).toHaveLength(2);
    const row = (reclaimable: string) => [{ kind: "Images", total: "2", active: "1", size: "2MB", reclaimable }];
    await act(async () => readings[1].resolve(row("0B (0%)")));
    await act(async () => readings[0].resolve(row("1MB (50%)")));
    await flush();
    expect(dialog().textContent).toContain("0B (0%)");
    expect(dialog().textContent).not.toContain("1MB (50%)");
  });

  it("lists Compose projects, asks before down, and checks a new project's name before saving", async () => {
    const root = await open("compose");
    expect(backend.sent("docker_compose_list")).toEqual([{ id: "s1", composeVersion: "" }]);
    expect(root.querySelector('[data-project="bare"]')?.textContent).not.toContain("Edit");
    await click(root.querySelector('[aria-label="Actions for shop"]')!);
    await click(byText(root, ".menu-item", "Down…"));
    expect(document.body.textContent).toContain("Take shop down?");
    await click(byText(document.body, ".modal button", "Down"));
    await flush();
    expect(backend.sent("docker_compose_action")).toEqual([{ id: "s1", project: { name: "shop", configFiles: ["/srv/shop/compose.yaml"] }, verb: "down" }]);
    await click(byText(root, "button", "New project"));
    const dialog = () => document.querySelector('[aria-label="New Compose project"]')!;
    const saveButton = () => byText(dialog(), ".modal-foot button", "Save and apply") as HTMLButtonElement;
    expect(saveButton().disabled).toBe(true);
    await typeInto(byPlaceholder(dialog(), "myapp"), "../x");
    await click(saveButton());
    expect(dialog().textContent).toContain("Project names use lowercase letters, digits, '-' and '_', and start with a letter or digit.");
    expect(backend.sent("docker_compose_save")).toHaveLength(0);
    await typeInto(byPlaceholder(dialog(), "myapp"), "shop2");
    await typeInto(byPlaceholder(dialog(), "/opt/myapp/compose.yaml"), "/opt/shop2/compose.yaml");
    await click(saveButton());
    await flush();
    expect(backend.sent("docker_compose_save")).toEqual([
      { id: "s1", path: "/opt/shop2/compose.yaml", project: "shop2", text: 'services:\n  web:\n    image: nginx:alpine\n    restart: unless-stopped\n    ports:\n      - "8080:80"\n' },
    ]);
    expect(document.querySelector('[aria-label="New Compose project"]')).toBeNull();
  });

  it("tells the quit question about an edited Compose file, and drops a check's answer about an earlier text", async () => {
    const checks: Pending[] = [];
    const editor = await editShop({ docker_compose_validate: deferredAnswer(checks) });
    const dialog = document.querySelector('[aria-label="Edit shop"]')!;
    const footer = () => dialog.querySelector(".compose-result")!.textContent;
    expect(unsavedCount()).toBe(0);
    await act(async () => editor.dispatch({ changes: { from: 0, insert: "name: shop\n" } }));
    expect(unsavedCount()).toBe(1);

    await click(byText(dialog, "button", "Check"));
    await act(async () => editor.dispatch({ changes: { from: 0, insert: "bogus: 1\n" } }));
    await act(async () => checks[0].resolve(null));
    await flush();
    expect(footer()).not.toContain("The file is valid.");
    await click(byText(dialog, "button", "Check"));
    expect(checks[1].args.text).toBe("bogus: 1\nname: shop\nservices: {}\n");
    await act(async () => checks[1].resolve(null));
    await flush();
    expect(footer()).toContain("The file is valid.");

    await act(async () => editor.dispatch({ changes: { from: 0, to: 20, insert: "" } }));
    expect(unsavedCount()).toBe(0);
    await act(async () => editor.dispatch({ changes: { from: 0, insert: "x" } }));
    // A click beside the dialog asks before it drops the edited text; so does the close button.
    await act(async () => dialog.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(document.body.textContent).toContain("Discard your changes?");
    await click(byText(document.querySelector('[aria-label="Discard your changes?"]')!, "button", "Cancel"));
    expect(editor.state.doc.toString()).toBe("xservices: {}\n");
    await act(async () => dialog.querySelector<HTMLButtonElement>("[aria-label=Close]")!.click());
    expect(document.querySelector('[aria-label="Edit shop"]')).not.toBeNull();
    await click(byText(document.querySelector('[aria-label="Discard your changes?"]')!, "button", "Discard"));
    expect(document.querySelector('[aria-label="Edit shop"]')).toBeNull();
    expect(unsavedCount()).toBe(0);
  }, 30_000);

  it("keeps the editor open on edits typed while a save ran, against the saved text", async () => {
    const saves: Pending[] = [];
    const editor = await editShop({ docker_compose_save: deferredAnswer(saves) });
    const dialog = () => document.querySelector('[aria-label="Edit shop"]');
    await act(async () => editor.dispatch({ changes: { from: 0, insert: "name: shop\n" } }));
    await click(byText(dialog()!, ".modal-foot button", "Save and apply"));
    await act(async () => editor.dispatch({ changes: { from: 0, insert: "# later\n" } }));
    await act(async () => saves[0].resolve("task-3"));
    await flush();
    expect(saves[0].args.text).toBe("name: shop\nservices: {}\n");
    expect(dialog()).not.toBeNull();
    expect(unsavedCount()).toBe(1);
    // Undoing the later edit leaves the saved text, which closes without a question.
    await act(async () => editor.dispatch({ changes: { from: 0, to: 8, insert: "" } }));
    expect(unsavedCount()).toBe(0);
    await act(async () => dialog()!.querySelector<HTMLButtonElement>("[aria-label=Close]")!.click());
    expect(dialog()).toBeNull();
    expect(document.querySelector('[aria-label="Discard your changes?"]')).toBeNull();
  }, 30_000);

  it("keeps earlier figures until the usage arrives", () => {
    const before = [volume("a", 3, "1MB")];
    const next = carryVolumeFigures([volume("a", null, null), volume("b", null, null)], before);
    expect(next.map((v) => [v.links, v.size])).toEqual([[3, "1MB"], [null, null]]);
    expect(applyVolumeUsage(next, { b: [1, null] })[1].links).toBe(1);
    expect([null, 0, 1, 2].map(volumeUsers)).toEqual(["…", "unused", "1 container", "2 containers"]);
    expect(imageMatches(image("nginx", "alpine", "sha256:ab", false), " sha256:a ")).toBe(true);
    expect(imageMatches(image("nginx", "alpine", "sha256:ab", false), "redis")).toBe(false);
  });
});

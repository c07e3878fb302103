// Pure rules of the images, networks and volumes tabs.
import type { ImageSummary, VolumeSummary, VolumeUsage } from "../../api/docker_resources";

export function shortImageId(imageId: string): string {
  return imageId.replace(/^sha256:/, "").slice(0, 12);
}

export function isDangling(image: ImageSummary): boolean {
  return image.repository === "<none>";
}

// The name an image goes by in the confirmations and notices.
export function imageName(image: ImageSummary): string {
  return isDangling(image) ? shortImageId(image.imageId) : image.reference;
}

export function imageMatches(image: ImageSummary, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (f === "") return true;
  return image.repository.toLowerCase().includes(f) || image.tag.toLowerCase().includes(f) || image.imageId.includes(f);
}

// A new listing keeps the figures of the previous one until the usage has been read again.
export function carryVolumeFigures(next: VolumeSummary[], previous: VolumeSummary[] | null): VolumeSummary[] {
  const before = new Map((previous ?? []).map((v) => [v.name, v]));
  return next.map((v) => {
    const old = before.get(v.name);
    return old ? { ...v, links: v.links ?? old.links, size: v.size ?? old.size } : v;
  });
}

export function applyVolumeUsage(list: VolumeSummary[], usage: VolumeUsage): VolumeSummary[] {
  return list.map((v) => {
    const entry = usage[v.name];
    return entry ? { ...v, links: entry[0], size: entry[1] } : v;
  });
}

export function volumeUsers(links: number | null): string {
  if (links === null) return "…";
  if (links === 0) return "unused";
  return `${links} ${links === 1 ? "container" : "containers"}`;
}

export function shortVolumeName(name: string): string {
  return name.length > 40 ? `${name.slice(0, 12)}…` : name;
}

// Wrappers of the Docker image, network, volume, disk-usage and clean-up commands.
import { invoke } from "../ipc";

export interface ImageSummary {
  imageId: string;
  repository: string;
  tag: string;
  size: string;
  createdSince: string;
  createdAt: string;
  containerCount: number | null;
  reference: string;
  inUse: boolean;
}

export interface NetworkSummary {
  id: string;
  name: string;
  driver: string;
  scope: string;
  subnets: string[];
  isInternal: boolean;
  containers: string[];
  isBuiltin: boolean;
}

export interface VolumeSummary {
  name: string;
  driver: string;
  mountpoint: string;
  scope: string;
  links: number | null;
  size: string | null;
}
export type VolumeUsage = Record<string, [number | null, string | null]>;

export interface DiskUsageRow {
  kind: string;
  total: string;
  active: string;
  size: string;
  reclaimable: string;
}

export interface PruneChoices {
  stoppedContainers: boolean;
  danglingImages: boolean;
  allUnusedImages: boolean;
  buildCache: boolean;
  unusedNetworks: boolean;
  unusedVolumes: boolean;
}

export const dockerResourcesApi = {
  images: (id: string) => invoke<ImageSummary[]>("docker_images", { id }),
  pull: (id: string, image: string) => invoke<string>("docker_pull", { id, image }),
  removeImage: (id: string, reference: string, force: boolean) => invoke<null>("docker_image_remove", { id, reference, force }),
  pruneImages: (id: string) => invoke<string>("docker_prune_images", { id }),
  networks: (id: string) => invoke<NetworkSummary[]>("docker_networks", { id }),
  createNetwork: (id: string, name: string, driver: string, subnet: string) =>
    invoke<null>("docker_network_create", { id, name, driver, subnet }),
  removeNetwork: (id: string, network: string) => invoke<null>("docker_network_remove", { id, network }),
  volumes: (id: string) => invoke<VolumeSummary[]>("docker_volumes", { id }),
  volumeUsage: (id: string) => invoke<VolumeUsage>("docker_volume_usage", { id }),
  createVolume: (id: string, name: string) => invoke<null>("docker_volume_create", { id, name }),
  removeVolume: (id: string, name: string) => invoke<null>("docker_volume_remove", { id, name }),
  pruneVolumes: (id: string) => invoke<string>("docker_prune_volumes", { id }),
  prune: (id: string, choices: PruneChoices) => invoke<string>("docker_prune", { id, choices }),
  diskUsage: (id: string) => invoke<DiskUsageRow[]>("docker_disk_usage", { id }),
  reclaimed: (lines: string[]) => invoke<string>("docker_reclaimed", { lines }),
};

// Server records for tests.
import type { Server } from "../api/servers";

export function makeServer(fields: Partial<Server> = {}): Server {
  return {
    id: fields.id ?? "id-1",
    name: "web-1",
    host: "203.0.113.10",
    port: 22,
    username: "root",
    authMethod: "SSH Private Key",
    group: "Production",
    osName: "",
    kernelVersion: "",
    arch: "",
    status: "Disconnected",
    isFavorite: false,
    lastConnected: 0,
    tags: [],
    colorHex: null,
    keyPath: null,
    jumpHost: null,
    metrics: {},
    ...fields,
  };
}

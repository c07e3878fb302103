// The initials-on-colour badge that stands for a server.
import type { Server } from "../api/servers";
import { badgeColor, badgeInitials } from "../state/server_facts";

export function ServerBadge({ server, size = 20 }: { server: Server; size?: number }) {
  return (
    <span
      className="badge"
      style={{ background: badgeColor(server), width: size, height: size, fontSize: Math.round(size * 0.42) }}
      aria-hidden="true"
    >
      {badgeInitials(server.name)}
    </span>
  );
}

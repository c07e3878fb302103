// The per-server actions of the library's cards and rows.
import { useState } from "react";
import { serversApi, type Server } from "../../api/servers";
import { errorText, reportFrontendError, toast } from "../../ipc";
import { ConfirmModal } from "../../frame/dialogs";
import { Icon } from "../../frame/icons";
import { Menu } from "../../frame/menu";
import { disconnect } from "../../state/connection";
import { openServer, removeServer, upsertServer } from "../../state/navigation";
import { copySshCommand } from "../../state/palette";
import { openServerForm } from "../../state/server_form";
import type { ConnState } from "../../state/view";

export function ServerMenu({ server, conn }: { server: Server; conn: ConnState }) {
  const [confirmDelete, setConfirmDelete] = useState(false);
  const favorite = () =>
    serversApi
      .setFavorite(server.id, !server.isFavorite)
      .then(() => upsertServer({ ...server, isFavorite: !server.isFavorite }))
      .catch((reason) => reportFrontendError(errorText(reason)));
  const duplicate = () =>
    serversApi
      .duplicate(server.id)
      .then((copy) => {
        upsertServer(copy);
        toast(`Added ${copy.name}`, "ok");
      })
      .catch((reason) => toast(errorText(reason), "error"));
  const remove = () =>
    serversApi
      .remove(server.id)
      .then(() => removeServer(server.id))
      .catch((reason) => reportFrontendError(errorText(reason)));
  return (
    <>
      <Menu
        button={(toggle) => (
          <button className="icon-button" aria-label={`Actions for ${server.name}`} title="More" onClick={(e) => (e.stopPropagation(), toggle())}>
            <Icon name="more" />
          </button>
        )}
        items={[
          { label: "Open", onSelect: () => openServer(server.id) },
          {
            label: "Open terminal",
            onSelect: () => openServer(server.id, "terminal"),
          },
          ...(conn.state === "connected" ? [{ label: "Disconnect", onSelect: () => void disconnect(server.id) }] : []),
          { label: "Copy SSH command", onSelect: () => void copySshCommand(server), separatorBefore: true },
          { label: server.isFavorite ? "Remove from favourites" : "Add to favourites", onSelect: () => void favorite() },
          { label: "Edit…", onSelect: () => openServerForm(server) },
          { label: "Duplicate", onSelect: () => void duplicate() },
          { label: "Delete…", onSelect: () => setConfirmDelete(true), danger: true, separatorBefore: true },
        ]}
      />
      {confirmDelete && (
        <ConfirmModal
          title={`Delete ${server.name}?`}
          message="The server is removed from Quarn with its saved passwords. Nothing on the server changes."
          confirmLabel="Delete"
          danger
          onConfirm={() => void remove()}
          onClose={() => setConfirmDelete(false)}
        />
      )}
    </>
  );
}


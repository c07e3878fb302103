// Offered when the trust file holds a damaged entry for the server: forgetting it lets the next
// connect learn the server's key as on a first visit.
import { useState } from "react";
import { serversApi, type Server } from "../../api/servers";
import { errorText } from "../../ipc";
import { ErrorBox } from "../../frame/dialogs";
import { Spinner } from "../../frame/icons";
import { connect } from "../../state/connection";

export function ForgetDamagedEntry({ server }: { server: Server }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const forget = async () => {
    setBusy(true);
    setError(null);
    try {
      await serversApi.hostKeyForgetDamaged(server.id);
    } catch (reason) {
      setError(errorText(reason));
      setBusy(false);
      return;
    }
    setBusy(false);
    void connect(server.id);
  };
  return (
    <>
      <button className="button danger" disabled={busy} onClick={() => void forget()}>
        {busy && <Spinner />}
        Forget the damaged entry and connect
      </button>
      {error && <ErrorBox>{error}</ErrorBox>}
    </>
  );
}

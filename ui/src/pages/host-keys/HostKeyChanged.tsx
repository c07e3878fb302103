// Shown instead of a server's pages when its host key no longer matches the saved one.
import { useState } from "react";
import { serversApi, type ScannedHostKey, type Server } from "../../api/servers";
import { errorText, reportFrontendError } from "../../ipc";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { connect } from "../../state/connection";

// `trusted`: the key the server presented at its last connect in this run, when there was one.
// `jumpHost`: the jump host whose key changed, when it is not the server's own; the scan then
// shows the jump host's key and trusting it writes the jump host's entry.
export function HostKeyChanged({ server, trusted: serverKey, jumpHost }: { server: Server; trusted?: ScannedHostKey; jumpHost?: string }) {
  // The key trusted until now is the server's own: beside the jump host's new key it would mislead.
  const trusted = jumpHost ? undefined : serverKey;
  const [scanned, setScanned] = useState<ScannedHostKey | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const scan = async () => {
    setBusy(true);
    setError(null);
    try {
      setScanned(await serversApi.hostKeyScan(server.id));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };
  const trust = async (key: ScannedHostKey) => {
    try {
      await serversApi.hostKeyTrust(server.id, key);
    } catch (reason) {
      reportFrontendError(errorText(reason));
      return;
    }
    void connect(server.id);
  };
  return (
    <div className="gate">
      <Icon name="warning" size={32} className="warn-text" />
      {jumpHost ? (
        <>
          <h2>The jump host's identity has changed</h2>
          <p className="gate-text">
            <code>{jumpHost}</code>, the jump host this server is reached through, presented a different host key than the
            one Quarn saved the first time, so no server behind it can be reached. This happens after a reinstall, but it
            can also mean someone is intercepting the connection. Check the new fingerprint with the jump host's
            administrator before you trust it.
          </p>
        </>
      ) : (
        <>
          <h2>The server's identity has changed</h2>
          <p className="gate-text">
            <code>{server.host}</code> presented a different host key than the one Quarn saved the first time. This happens
            after a reinstall, but it can also mean someone is intercepting the connection. Check the new fingerprint with
            the server's administrator before you trust it.
          </p>
        </>
      )}
      {trusted && (
        <div className="fingerprint-pair">
          <span className="muted small">Key trusted until now</span>
          <div className="fingerprint selectable">{trusted.fingerprint}</div>
        </div>
      )}
      {scanned === undefined && (
        <button className="button" disabled={busy} onClick={() => void scan()}>
          {busy && <Spinner />}
          Show the new fingerprint
        </button>
      )}
      {scanned === null && <ErrorBox>{jumpHost ? "The jump host did not present a key." : "The server did not present a key."}</ErrorBox>}
      {scanned && (
        <>
          <div className="fingerprint-pair">
            {trusted && <span className="muted small">Key presented now</span>}
            <div className="fingerprint selectable">{scanned.fingerprint}</div>
          </div>
          <button className="button danger filled" onClick={() => void trust(scanned)}>
            Trust this key and connect
          </button>
        </>
      )}
      {error && <ErrorBox>{error}</ErrorBox>}
    </div>
  );
}

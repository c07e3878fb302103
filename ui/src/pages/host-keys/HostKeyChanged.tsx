// Shown instead of a server's pages when its host key no longer matches the saved one.
import { useState } from "react";
import { serversApi, type ScannedHostKey, type Server } from "../../api/servers";
import { errorText, reportFrontendError } from "../../ipc";
import { ErrorBox } from "../../frame/dialogs";
import { Icon, Spinner } from "../../frame/icons";
import { connect } from "../../state/connection";

// `trusted`: the key the server presented at its last connect in this run, when there was one.
export function HostKeyChanged({ server, trusted }: { server: Server; trusted?: ScannedHostKey }) {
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
      <h2>The server's identity has changed</h2>
      <p className="gate-text">
        <code>{server.host}</code> presented a different host key than the one Quarn saved the first time. This happens
        after a reinstall, but it can also mean someone is intercepting the connection. Check the new fingerprint with the
        server's administrator before you trust it.
      </p>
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
      {scanned === null && <ErrorBox>The server did not present a key.</ErrorBox>}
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

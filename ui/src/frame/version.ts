// The running application's version, read once from the shell.
import { useEffect, useState } from "react";
import { shellApi } from "../api/app";

let cached: Promise<string> | null = null;

export function useAppVersion(): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    cached ??= shellApi.version().catch(() => "");
    let live = true;
    void cached.then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);
  return version;
}

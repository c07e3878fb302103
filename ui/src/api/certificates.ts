// Wrappers of the certificate commands and the records they answer.
import { invoke } from "../ipc";

export interface Certificate {
  path: string;
  name: string;
  expires: number | null;
  issuer: string;
  domains: string[];
  source: string;
  usedBy: string[];
  letsEncrypt: boolean;
}

export interface CertificateList {
  certs: Certificate[];
  renewal: string;
  hasCertbot: boolean;
  error: string | null;
  complete: boolean;
}

export interface CertificateUse {
  file: string;
  active: boolean;
}

export const certsApi = {
  load: (id: string) => invoke<CertificateList>("certs_load", { id }),
  renew: (id: string, name: string | null) => invoke<string>("certs_renew", { id, name }),
  remove: (id: string, name: string) => invoke<string>("certs_delete", { id, name }),
  usage: (id: string, name: string) => invoke<CertificateUse[]>("certs_usage", { id, name }),
};

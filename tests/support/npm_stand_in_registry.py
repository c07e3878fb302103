"""Writes a stand-in npm registry for one package into a folder that a plain web server serves:
the package's document at /NAME and one tarball of it with every dependency bundled, so that
`npm install -g NAME` needs nothing else from the registry (the test host reaches no registry).

Usage: npm_stand_in_registry.py PACKAGE_FOLDER OUTDIR BASE_URL
PACKAGE_FOLDER is the package as npm installed it (with its node_modules); BASE_URL is the
address under which OUTDIR is served."""

import base64
import hashlib
import io
import json
import os
import sys
import tarfile

package_folder, out, base = sys.argv[1], sys.argv[2], sys.argv[3].rstrip("/")
with open(os.path.join(package_folder, "package.json")) as f:
    manifest = json.load(f)
name, version = manifest["name"], manifest["version"]
# Bundled, the dependencies come from the tarball's own node_modules.
manifest["bundleDependencies"] = sorted(manifest.get("dependencies", {}))
manifest.pop("optionalDependencies", None)
manifest_bytes = json.dumps(manifest, indent=2).encode()


def only_files(info):
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


buffer = io.BytesIO()
with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
    for entry in sorted(os.listdir(package_folder)):
        if entry == "package.json":
            continue
        tar.add(os.path.join(package_folder, entry), arcname=f"package/{entry}", filter=only_files)
    info = tarfile.TarInfo("package/package.json")
    info.size = len(manifest_bytes)
    info.mode = 0o644
    tar.addfile(info, io.BytesIO(manifest_bytes))
data = buffer.getvalue()

os.makedirs(os.path.join(out, "tarballs"), exist_ok=True)
tarball = f"{name}-{version}.tgz"
with open(os.path.join(out, "tarballs", tarball), "wb") as f:
    f.write(data)
entry = dict(manifest)
entry["dist"] = {
    "tarball": f"{base}/tarballs/{tarball}",
    "shasum": hashlib.sha1(data).hexdigest(),
    "integrity": "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode(),
}
document = {"name": name, "dist-tags": {"latest": version}, "versions": {version: entry}}
with open(os.path.join(out, name), "w") as f:
    json.dump(document, f)

#!/bin/sh
# Compose for the Docker tests, run as root after docker_host_setup.sh: Debian 12 ships only
# Compose v1 (docker-compose 1.29.2), so a stand-in for the v2 plug-in answers "docker compose":
# its metadata, "ls -a --format json" (which v1 lacks) built from the compose labels of the
# containers, and every other call handed to docker-compose.
set -e
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends docker-compose >/dev/null 2>&1
mkdir -p /usr/libexec/docker/cli-plugins
cat >/usr/libexec/docker/cli-plugins/docker-compose <<'PLUGIN'
#!/bin/sh
if [ "$1" = docker-cli-plugin-metadata ]; then
  echo '{"SchemaVersion":"0.1.0","Vendor":"Quarn tests","Version":"1.29.2","ShortDescription":"Compose v1 stand-in"}'
  exit 0
fi
[ "$1" = compose ] && shift
if [ "$*" = "ls -a --format json" ]; then
  docker ps -a --format '{{.Label "com.docker.compose.project"}}	{{.State}}	{{.Label "com.docker.compose.project.config_files"}}' |
    LC_ALL=C awk -F '\t' '
      function esc(s) { gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); return s }
      $1 != "" { if (!($1 in files)) { order[++n] = $1; files[$1] = $3 } count[$1 SUBSEP $2]++ ; states[$2] = 1 }
      END {
        printf "["
        for (i = 1; i <= n; i++) {
          p = order[i]; status = ""
          for (s in states) if ((p SUBSEP s) in count) status = status (status == "" ? "" : ", ") s "(" count[p SUBSEP s] ")"
          printf "%s{\"Name\":\"%s\",\"Status\":\"%s\",\"ConfigFiles\":\"%s\"}", (i > 1 ? "," : ""), esc(p), status, esc(files[p])
        }
        print "]"
      }'
  exit 0
fi
exec docker-compose "$@"
PLUGIN
chmod 755 /usr/libexec/docker/cli-plugins/docker-compose
docker compose version --short
echo COMPOSE-READY

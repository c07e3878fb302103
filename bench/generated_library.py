"""A library file of generated servers, for the scale benchmark and the screenshot of a large
library: roles, regions, a few jump hosts and odd ports, most servers connected once (their system
and size are saved), some never."""

ROLES = ["web", "api", "db", "cache", "queue", "mail", "edge", "log", "ci", "vpn", "search", "media"]
REGIONS = ["ap-northeast", "ap-southeast", "eu-central", "eu-west", "us-east", "us-west", "sa-east"]
CODES = ["apn", "aps", "cnt", "wst", "usa", "usw", "sam"]
EXTRA_TAGS = ["nginx", "postgres", "redis", "k8s", "docker", "legacy", "pci", "backup"]
GROUPS = ["Production", "Production", "Production", "Staging", "Development", "Testing", "Customers", "Edge"]
SYSTEMS = ["Debian GNU/Linux 12 (bookworm)", "Ubuntu 22.04.4 LTS", "Ubuntu 24.04 LTS", "Alpine Linux v3.19",
           "Rocky Linux 9.3 (Blue Onyx)"]


def generated_servers(n):
    """The first `n` servers of the generated fleet, the same on every run."""
    servers = []
    for i in range(n):
        role, region, code = ROLES[i % len(ROLES)], REGIONS[(i // 3) % len(REGIONS)], CODES[(i // 3) % len(CODES)]
        name = f"{role}-{code}{i:05d}"
        tags = ([region] if i % 3 else []) + [EXTRA_TAGS[(i * 7 + k) % len(EXTRA_TAGS)] for k in range(i % 4)]
        seen = i % 5 != 0
        server = {
            "id": f"00000000-0000-4000-8000-{i:012d}",
            "name": name,
            "host": f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}" if i % 2 else f"{name}.{region}.example.net",
            "port": 2222 if i % 17 == 0 else 22,
            "username": ["root", "deploy", "ubuntu", "admin"][i % 4],
            "authMethod": "SSH Private Key",
            "group": GROUPS[i % len(GROUPS)],
            "osName": SYSTEMS[i % len(SYSTEMS)] if seen else "",
            "isFavorite": i % 97 == 0,
            "lastConnected": 7.6e8 + i if seen else 0.0,
            "tags": tags,
            "keyPath": "~/.ssh/id_ed25519",
            "jumpHost": f"ops@bastion-{region}.example.net:22" if i % 11 == 0 else None,
            "metrics": {"cpuCores": [2, 4, 8, 16][i % 4], "memoryTotalGB": [3.9, 7.8, 15.6, 62.8][i % 4],
                        "cpuUsagePercent": float(i % 90)} if seen else {},
        }
        if i % 5 == 4:
            # Every fifth has no "e" in any field the filter looks at, so that a filter by "e"
            # keeps most servers, not all.
            server.update(name=f"{['api', 'db', 'ci', 'vpn'][i % 4]}-{code}{i:05d}",
                          host=f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}", username="root",
                          group="Production", tags=["k8s"] if i % 2 else [])
        servers.append(server)
    return servers

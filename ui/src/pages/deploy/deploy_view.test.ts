import { describe, expect, it } from "vitest";
import { appToSave, canSave, githubKeysUrl, newApp, relativeTime, webPath } from "./deploy_view";

describe("web path", () => {
  it("turns SSH and HTTPS repository URLs into a host and path", () => {
    const cases: [string, string][] = [
      ["git@github.com:acme/shop.git", "github.com/acme/shop"],
      ["https://github.com/acme/shop.git", "github.com/acme/shop"],
      ["https://token@gitlab.example.com/acme/shop.git", "gitlab.example.com/acme/shop"],
      ["ssh://git@git.example.com/acme/shop.git", "git.example.com/acme/shop"],
      // An "@" after the first "/" belongs to the path.
      ["https://example.com/@team/shop", "example.com/@team/shop"],
      ["/srv/git/app.git", "/srv/git/app"],
    ];
    for (const [repo, path] of cases) expect(webPath(repo), repo).toBe(path);
  });

  it("offers GitHub's deploy key page only for GitHub repositories", () => {
    expect(githubKeysUrl("git@github.com:acme/shop.git")).toBe("https://github.com/acme/shop/settings/keys/new");
    expect(githubKeysUrl("git@github.company.com:acme/shop.git")).toBeNull();
    expect(githubKeysUrl("git@gitlab.com:acme/shop.git")).toBeNull();
  });
});

describe("relative time", () => {
  it("counts from the finish in rounded units", () => {
    const now = 1_700_000_000_000;
    const at = (secondsAgo: number) => now / 1000 - secondsAgo;
    expect(relativeTime(at(59), now)).toBe("just now");
    expect(relativeTime(at(-30), now)).toBe("just now");
    expect(relativeTime(at(90), now)).toBe("2 min ago");
    expect(relativeTime(at(3599), now)).toBe("60 min ago");
    expect(relativeTime(at(5400), now)).toBe("2 h ago");
    expect(relativeTime(at(86400 * 3), now)).toBe("3 d ago");
  });
});

describe("saved name", () => {
  it("is the trimmed name, else the repository's last part, else app", () => {
    const app = { ...newApp("ab12cd34"), repo: "git@github.com:acme/shop.git" };
    expect(appToSave({ ...app, name: "  Shop  " }).name).toBe("Shop");
    expect(appToSave({ ...app, name: "   " }).name).toBe("shop");
    expect(appToSave({ ...app, name: "", repo: "https://example.com/" }).name).toBe("app");
  });

  it("needs a repository, folder, branch and user", () => {
    const app = { ...newApp("ab12cd34"), repo: "git@h:a/b.git" };
    expect(canSave(app)).toBe(true);
    expect(canSave({ ...app, repo: " " })).toBe(false);
    expect(canSave({ ...app, branch: "" })).toBe(false);
    expect(canSave({ ...app, user: "" })).toBe(false);
    expect(canSave({ ...app, path: "" })).toBe(false);
  });
});

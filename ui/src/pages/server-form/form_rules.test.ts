import { describe, expect, it } from "vitest";
import { makeServer } from "../../state/fixtures";
import {
  addTags,
  fillFromImport,
  groupOptions,
  importRecord,
  isGitHost,
  isSavedEntry,
  keepSecret,
  portFromInput,
  recordForSave,
  removeSecret,
  resolveNewGroup,
  secretFieldView,
  tagSuggestions,
  typeSecret,
} from "./form_rules";

describe("port input", () => {
  it.each([
    ["22", 22],
    ["abc", 0],
    ["", 0],
    ["2a2", 22],
    [" 2 2 2 2", 2222],
    ["70000", 70000],
  ])("%j sets the port to %d", (text, port) => expect(portFromInput(text)).toBe(port));
});

describe("save record", () => {
  it("an empty name becomes the host; other names stay as typed", () => {
    expect(recordForSave(makeServer({ name: "", host: "10.1.1.1" })).name).toBe("10.1.1.1");
    expect(recordForSave(makeServer({ name: " web ", host: "10.1.1.1" })).name).toBe(" web ");
  });
});

describe("secret fields", () => {
  it("walks keep → remove → keep for a saved secret", () => {
    let secrets = {};
    expect(secretFieldView(true, undefined, "Only if the key has one")).toEqual({ removal: false, placeholder: "Saved (leave empty to keep)", link: "Remove" });
    secrets = removeSecret(secrets, "passphrase");
    expect(secrets).toEqual({ passphrase: "" });
    expect(secretFieldView(true, "", "Only if the key has one")).toEqual({ removal: true, placeholder: "Removed when you save", link: "Keep" });
    secrets = keepSecret(secrets, "passphrase");
    expect(secrets).toEqual({});
  });

  it("typing and clearing again returns to keep, never to an empty text", () => {
    let secrets = typeSecret({}, "sudo", "s3cret");
    expect(secrets).toEqual({ sudo: "s3cret" });
    secrets = typeSecret(secrets, "sudo", "");
    expect(secrets).toEqual({});
    expect(secretFieldView(false, undefined, "Only if sudo asks for one")).toEqual({ removal: false, placeholder: "Only if sudo asks for one", link: null });
    expect(secretFieldView(true, "typed", "x")).toMatchObject({ removal: false, placeholder: "x", link: "Remove" });
  });
});

describe("tags", () => {
  it("splits at commas and blanks, drops one leading #, lower-cases and skips repeats", () => {
    expect(addTags([], "#NGINX, Web")).toEqual(["nginx", "web"]);
    expect(addTags(["nginx"], "  nginx,,  eu-west\tdb ")).toEqual(["nginx", "eu-west", "db"]);
    expect(addTags(["a"], " , ")).toEqual(["a"]);
    expect(addTags([], "##x")).toEqual(["#x"]);
  });

  it("suggests unchosen tags in order, by prefix, at most eight", () => {
    const servers = [makeServer({ tags: ["web", "db", "eu"] }), makeServer({ tags: ["web", "edge", ...Array.from({ length: 9 }, (_, i) => `z${i}`)] })];
    expect(tagSuggestions(servers, ["web"], "E")).toEqual(["edge", "eu"]);
    expect(tagSuggestions(servers, [], "")).toHaveLength(8);
  });
});

describe("groups", () => {
  it("lists built-in groups first, then the library's and the current one, once each", () => {
    const servers = [makeServer({ group: "customers" }), makeServer({ group: " Customers " }), makeServer({ group: "STAGING" }), makeServer({ group: "" })];
    expect(groupOptions(servers, "Lab")).toEqual(["Production", "Staging", "Development", "Testing", "Local", "Personal", "customers", "Lab"]);
  });

  it("a new group named like an option in other capitals becomes that option", () => {
    const options = groupOptions([], "");
    expect(resolveNewGroup(options, "  development ")).toBe("Development");
    expect(resolveNewGroup(options, " Lab ")).toBe("Lab");
    expect(resolveNewGroup(options, "   ")).toBeNull();
  });
});

describe("SSH client configuration import", () => {
  const entry = { alias: "web", host: "10.0.0.5", port: 2200, user: "admin", keyPath: "~/.ssh/web", jumpHost: null };

  it("marks an entry saved by host, port and, when it names one, the user", () => {
    expect(isSavedEntry(entry, [makeServer({ host: "10.0.0.5", port: 2200, username: "root" })])).toBe(false);
    expect(isSavedEntry(entry, [makeServer({ host: "10.0.0.5", port: 2200, username: "admin" })])).toBe(true);
    expect(isSavedEntry({ ...entry, user: null }, [makeServer({ host: "10.0.0.5", port: 2200, username: "root" })])).toBe(true);
    expect(isSavedEntry(entry, [makeServer({ host: "10.0.0.5", port: 22, username: "admin" })])).toBe(false);
  });

  it.each([
    ["github.com", true],
    ["GitHub.com", true],
    ["ssh.github.com", true],
    ["codeberg.org", true],
    ["notgithub.com", false],
    ["10.0.0.5", false],
  ])("%s is a git host: %j", (host, git) => expect(isGitHost(host)).toBe(git));

  it("imports with a key as key login and without one as agent login, never password", () => {
    expect(importRecord(entry, "Staging")).toMatchObject({ name: "web", host: "10.0.0.5", port: 2200, username: "admin", keyPath: "~/.ssh/web", authMethod: "SSH Private Key", group: "Staging", id: "" });
    expect(importRecord({ ...entry, user: null, keyPath: null }, "Production")).toMatchObject({ username: "root", keyPath: null, authMethod: "SSH Agent" });
  });

  it("fills the form, keeping the login method when the entry names no key", () => {
    const record = makeServer({ authMethod: "Password", jumpHost: "old@jump", username: "me" });
    expect(fillFromImport(record, { ...entry, user: null, keyPath: null })).toMatchObject({ name: "web", username: "me", authMethod: "Password", jumpHost: null });
    expect(fillFromImport(record, entry)).toMatchObject({ username: "admin", authMethod: "SSH Private Key", keyPath: "~/.ssh/web" });
  });
});

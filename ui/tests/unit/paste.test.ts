import { describe, expect, it } from "vitest";
import { PastePermission } from "../../src/shell/paste";
import { flush } from "./fakeProgram";

describe("paste permission", () => {
  it("asks once while unknown and tells every subscriber", async () => {
    let asked = 0;
    const permission = new PastePermission({
      allowed: async () => {
        asked++;
        return true;
      },
      allow: async () => {},
      forget: async () => {},
    });
    const a: boolean[] = [];
    const b: boolean[] = [];
    expect(permission.allowed).toBe(false);
    permission.subscribe((value) => a.push(value));
    permission.subscribe((value) => b.push(value));
    await flush();
    expect(asked).toBe(1);
    expect(a).toEqual([true]);
    expect(b).toEqual([true]);
    permission.subscribe(() => {});
    expect(asked).toBe(1);
  });

  it("stays unknown after a failed question, and asks again for the next view", async () => {
    let asked = 0;
    const permission = new PastePermission({
      allowed: () => {
        asked++;
        return Promise.reject("no");
      },
      allow: async () => {},
      forget: async () => {},
    });
    permission.subscribe(() => {});
    await flush();
    expect(permission.allowed).toBe(false);
    permission.subscribe(() => {});
    await flush();
    expect(asked).toBe(2);
  });

  it("changes the value only after the program agreed", async () => {
    let fail = true;
    const permission = new PastePermission({
      allowed: async () => false,
      allow: () => (fail ? Promise.reject("denied") : Promise.resolve()),
      forget: async () => {},
    });
    const seen: boolean[] = [];
    permission.subscribe((value) => seen.push(value));
    await flush();
    await expect(permission.allow()).rejects.toBe("denied");
    expect(permission.allowed).toBe(false);
    fail = false;
    await permission.allow();
    expect(permission.allowed).toBe(true);
    await permission.forget();
    expect(seen).toEqual([false, true, false]);
  });
});

import type { SecureStore } from "@/services";

/** A secure store whose reads wait until the test lets them through; "broken" fails. */
export class HeldStore implements SecureStore {
  readonly held: Array<() => void> = [];
  readonly deleted: string[] = [];
  constructor(
    private readonly values: Record<string, string>,
    private readonly failDelete = false,
  ) {}
  get(reference: string) {
    return new Promise<string | null>((resolve, reject) =>
      this.held.push(() =>
        reference === "broken" ? reject(new Error("locked")) : resolve(this.values[reference] ?? null),
      ),
    );
  }
  release() {
    for (const next of this.held.splice(0)) next();
  }
  set() {
    return Promise.resolve();
  }
  delete(reference: string) {
    this.deleted.push(reference);
    return this.failDelete ? Promise.reject(new Error("denied")) : Promise.resolve();
  }
  exists() {
    return Promise.resolve(false);
  }
}

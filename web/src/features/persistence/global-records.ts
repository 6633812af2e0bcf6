// The records stored outside every workspace: the global variables, read at load with what
// cannot be read set aside, and written when they differ from what is stored. A set-aside
// record is never written over: once the model holds other variables than at its first save
// since the load, the stored record moves to a key of its own and the new ones are saved.
import {
  asideOf,
  asideRecordOf,
  GLOBAL_VARIABLES_RECORD,
  GLOBAL_WORKSPACE_ID,
  loadGlobalVariables,
  parseGlobalVariables,
  writeGlobalVariables,
  type LocalRecord,
} from "@/features/workspaces";
import type { SecureValueCache } from "@/features/secure-store";
import type { SetAsideRecord, Variable } from "@/model/workspace";
import { failureText } from "@/lib/errors";
import type { PersistenceBackend } from "./backend";
import { recordKey } from "./commit-plan";
import { setAsideInto } from "./set-aside-records";

const VARIABLES_KEY = recordKey(GLOBAL_VARIABLES_RECORD);

export class GlobalRecords {
  /** The stored records the load could not read, by key, until they are reset. */
  readonly setAside = new Map<string, SetAsideRecord>();
  /** The key each record moved aside since the load was read under then, mapped to its new key. */
  readonly moved = new Map<string, string>();
  /** What the model first wrote for the variables while their stored record was set aside. */
  private baseline: string | undefined;
  private stored = new Map<string, LocalRecord>();
  /** The variables record as stored, as JSON text. */
  private snapshot = "[]";

  constructor(
    private readonly backend: Pick<PersistenceBackend, "writeGlobal">,
    private readonly secure: SecureValueCache,
  ) {}

  /**
   * Reads the stored global records into the variables they hold. Stored global variables that
   * cannot be read are set aside: the workspaces load without them, and the record stays as it
   * is until it is reset.
   */
  async load(global: LocalRecord[]): Promise<Variable[]> {
    const stored = global.find((r) => recordKey(r) === VARIABLES_KEY)?.value;
    this.setAside.clear();
    this.moved.clear();
    this.baseline = undefined;
    this.stored = new Map(global.map((r) => [recordKey(r), r]));
    for (const record of global) {
      const aside = asideOf(record);
      if (aside) setAsideInto(this.setAside, GLOBAL_WORKSPACE_ID, record, null, aside.message);
    }
    let configs: ReturnType<typeof parseGlobalVariables> = [];
    try {
      configs = parseGlobalVariables(stored);
    } catch (error) {
      setAsideInto(this.setAside, GLOBAL_WORKSPACE_ID, GLOBAL_VARIABLES_RECORD, null, failureText(error));
    }
    const variables = await loadGlobalVariables(configs, this.secure);
    this.snapshot = JSON.stringify(stored ?? []);
    return variables;
  }

  /** Writes the global variables when they differ from what is stored. */
  async save(variables: Variable[]): Promise<void> {
    const mapped = await writeGlobalVariables(variables, this.secure);
    const text = JSON.stringify(mapped);
    const record: LocalRecord = { ...GLOBAL_VARIABLES_RECORD, value: mapped };
    const held = this.setAside.get(VARIABLES_KEY);
    const stored = this.stored.get(VARIABLES_KEY);
    if (held && stored) {
      if (this.baseline === undefined) this.baseline = text;
      if (text === this.baseline) return;
      const taken = (id: string) => this.stored.has(recordKey({ table: stored.table, id }));
      const aside = asideRecordOf(stored, held.message, taken);
      await this.backend.writeGlobal([aside, record]);
      const asideKey = recordKey(aside);
      this.stored.set(asideKey, aside);
      this.stored.set(VARIABLES_KEY, record);
      this.setAside.delete(VARIABLES_KEY);
      this.setAside.set(asideKey, { ...held, id: aside.id });
      this.moved.set(VARIABLES_KEY, asideKey);
      this.snapshot = text;
      return;
    }
    if (text !== this.snapshot) {
      await this.backend.writeGlobal([record]);
      this.snapshot = text;
      this.stored.set(VARIABLES_KEY, record);
    }
  }

  /** Removes a set-aside record from the store; `asked` is its key as the load listed it. */
  async reset(asked: string, table: string): Promise<void> {
    const key = this.moved.get(asked) ?? asked;
    const held = this.setAside.get(key);
    if (!held) return;
    await this.backend.writeGlobal([{ table, id: held.id, value: null }]);
    // Nothing stored reads as no variables: the next save writes those the model holds.
    if (key === VARIABLES_KEY) this.snapshot = "[]";
    this.setAside.delete(key);
    this.moved.delete(asked);
  }
}

declare module "virtual:class-table" {
  import type { Config } from "tailwind-merge";
  /** The class merger's configuration, worked out by the build from the sources (web/class-table.ts). */
  const table: Config<string, string>;
  export default table;
}

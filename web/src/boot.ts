// The page's first script, a module of its own that the build places before the interface's
// entry (see vite.config.ts). It is small, so it runs while the entry (about a megabyte) is still
// arriving, and it starts there what the first frame waits for and needs none of the interface
// for: the load of the workspaces, and the class merger's tables, which its first call builds.
import "./app/services/start-ahead";
import { mergeClassNames } from "./lib/class-names";

mergeClassNames("p-ui-1", "p-ui-2");

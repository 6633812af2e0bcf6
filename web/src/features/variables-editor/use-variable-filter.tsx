import { useState } from "react";
import type { Variable } from "@/model/workspace";
import { Input, Select } from "@/ui";
import type { ViewDocument } from "./variable-details";
import { matchesSearch, variableDisplayText } from "./variable-rules";

type KindFilter = "all" | "static" | "dynamic-request";

/** The search and kind filter over a list of variables, and what they keep. */
export function useVariableFilter(list: readonly Variable[], documents: readonly ViewDocument[], withDynamic: boolean) {
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<KindFilter>("all");
  const options: { value: KindFilter; label: string }[] = [
    { value: "all", label: "All kinds" },
    { value: "static", label: "Static" },
    ...(withDynamic ? [{ value: "dynamic-request" as const, label: "Dynamic Request" }] : []),
  ];
  const shown = list.filter(
    (v) => (kind === "all" || v.kind === kind) && matchesSearch(v, variableDisplayText(v, documents), search),
  );
  const controls = (
    <>
      <Input
        aria-label="Search variables"
        placeholder="Search variables"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
        className="min-w-0 flex-1"
      />
      <Select
        className="shrink-0"
        label="Variable kind filter"
        value={kind}
        options={options}
        onValueChange={(v) => setKind(v as KindFilter)}
      />
    </>
  );
  return { shown, controls };
}

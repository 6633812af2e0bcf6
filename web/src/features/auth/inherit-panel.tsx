// Where an inheriting record takes its authentication from: the schema connection or one of the
// workspace's shared profiles, and what that resolves to.
import type { AuthRecord } from "@/model/auth-defaults";
import { FormField, Select } from "@/ui";
import type { AuthContext } from "./binding";
import {
  chooseInheritSource,
  inheritChoiceValue,
  inheritProfiles,
  inheritStatus,
  offersInheritChoice,
} from "./editor-rules";

export interface InheritPanelProps {
  auth: AuthRecord;
  onAuthChange(auth: AuthRecord): void;
  context: AuthContext;
}

export function InheritPanel({ auth, onAuthChange, context }: InheritPanelProps) {
  const status = inheritStatus(auth, context);
  const options = [
    ...(context.schema ? [{ value: "schema", label: `Schema: ${context.schema.name}` }] : []),
    ...inheritProfiles(context).map((profile) => ({ value: profile.id, label: profile.name })),
  ];
  return (
    <div className="flex flex-col gap-ui-2">
      {offersInheritChoice(context) && (
        <FormField label="Shared authentication profile">
          <Select
            size="lg"
            label="Inherit authentication from"
            value={inheritChoiceValue(auth, context)}
            options={options}
            onValueChange={(value) => onAuthChange(chooseInheritSource(auth, value))}
          />
        </FormField>
      )}
      {"error" in status ? (
        <p role="alert" className="text-ui-sm text-accent-red">
          {status.error}
        </p>
      ) : (
        <p role="status" className="text-ui-sm text-content-secondary">
          {status.text}
        </p>
      )}
    </div>
  );
}

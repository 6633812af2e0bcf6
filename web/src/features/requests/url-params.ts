// URL query and path parameters live in the model layer, below the features that read them.
export * from "@/model/url-params";

// What other parts of the interface use of this feature; its other files are its own.
export { CookieJarView } from "./cookie-jar-view";
export { curlSecretsToVariables, looksLikeCurl, parseCurlCommand } from "./curl";
export { formatBytes, methodColor } from "./display";
export { SAMPLE_REQUEST } from "./sample";
export { useXmlLibrary } from "./use-xml-library";

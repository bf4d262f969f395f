// What the user is choosing locally until a command carries it: the tab,
// the sources and retention of the next recording, the template search
// typed, and the template being copied with the name typed for it.
import { isText } from "../../shared/bridge.js";
import { state } from "./session.js";

export let localTab = null;
export let chosenSources = null;
export let chosenPolicy = null;
export let templateQuery = null;
export let copySource = null;
export let copyName = "";

export function chooseTab(tab) {
  localTab = tab;
}

export function chooseSources(sources) {
  chosenSources = sources;
}

export function choosePolicy(policy) {
  chosenPolicy = policy;
}

export function typeTemplateQuery(query) {
  templateQuery = query;
}

export function chooseCopy(source, name) {
  copySource = source;
  copyName = name;
}

export function typeCopyName(name) {
  copyName = name;
}

// Another recording's state: the sources and retention chosen for the last
// one do not carry over.
export function forgetRecordingChoices() {
  chosenSources = null;
  chosenPolicy = null;
}

export function sourcesNow() {
  if (chosenSources === null) chosenSources = Array.isArray(state.preferredSources) ? [...state.preferredSources] : [];
  return chosenSources;
}

export function policyNow() {
  if (isText(state.lockedRetention)) return state.lockedRetention;
  if (state.canRetain !== true) return "DISCARD";
  if (chosenPolicy === null) chosenPolicy = isText(state.preferredRetention) ? state.preferredRetention : "DISCARD";
  return chosenPolicy;
}

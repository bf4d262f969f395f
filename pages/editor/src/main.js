// Entry of the bundled editor.js.
import { install } from "./editor.js";

install();

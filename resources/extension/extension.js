// Page-script extension "pl/ext": placeholder until the render-process
// extension is written. It only proves that the archive can be read.
var $plextension = { name: "pl/ext", placeholder: true };

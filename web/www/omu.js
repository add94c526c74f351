// The device's pages: the common menu and the functions that the programs' fragments call.
"use strict";

const OMU_PAGES = [
  ["index.html", "Overview"], ["satellites.html", "Satellites"],
  ["inputs-configuration.php", "Local inputs"], ["calibration.html", "Calibration"],
  ["scaling.html", "Scaling"], ["tools.php", "Export"]];

function omu_menu() {
  const here = location.pathname.split("/").pop() || "index.html";
  let html = '<span class="brand">ZT-OMU</span>';
  for (const [href, text] of OMU_PAGES)
    html += '<a href="' + href + '" id="menu_' + href.split(".")[0] + '"' +
            (href === here ? ' class="current"' : "") + ">" + text + "</a>";
  $("#menu").html(html);
}
$(omu_menu);

// Where the fragments ask for an element by id: the last one of that id (the panel's answers
// bring a new "conn_wait_div" inside the form they replace the old one with).
function omu_el(id) {
  const all = document.querySelectorAll('[id="' + id + '"]');
  return all.length ? all[all.length - 1] : null;
}
function set_text(id, data) { const e = omu_el(id); if (e) $(e).html(data); }
function show(id) { const e = omu_el(id); if (e) e.style.visibility = "visible"; }
function hide(id) { const e = omu_el(id); if (e) e.style.visibility = "hidden"; }
function omu_field(name) {
  const all = document.querySelectorAll('[id="' + name + '"], [name="' + name + '"]');
  return all.length ? all[all.length - 1] : null;
}
function get_value(id) { const e = omu_field(id); return e ? e.value : ""; }
function is_checked(id) { const e = omu_field(id); return e && e.checked ? 1 : 0; }
function omu_radio(name) {
  const e = document.querySelector('input[name="' + name + '"]:checked');
  return e ? e.value : "0";
}

// A number the plug-in's save accepts.
function check_float(id) {
  const e = omu_field(id);
  const ok = e !== null && /^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(e.value);
  if (e) e.classList.toggle("invalid", !ok);
  return ok;
}

// Texts travel in token lists ("?"), quoted arguments and the label file (one a line): none of
// those characters may be in them.
function omu_clean(text) { return text.replace(/[?"'\\<>&\r\n\t]/g, ""); }
function sat_valid_text(e) { const v = omu_clean(e.value); if (v !== e.value) e.value = v; }
function tb_valid_text(e) { sat_valid_text(e); }
function sat_valid_number(e) {
  const v = e.value.replace(/[^0-9-]/g, "").replace(/(.)-/g, "$1");
  if (v !== e.value) e.value = v;
}
function set_readonly(box, label_id, ch_label_id) {
  const label = omu_field(label_id), ch = omu_el(ch_label_id);
  if (label) { label.readOnly = box.checked; label.className = box.checked ? "disabilitato" : "text_yellow"; }
  if (ch) ch.style.color = box.checked ? "#B0B0B0" : "";
}

// ---- Satellites: the panel bridge (cgi/panel.cgi), one word a field.
function omu_panel(words, done) {
  $.post("cgi/panel.cgi", $.param({ w: words }, true), done);
}
function omu_wait(on) { $("#conn_wait").toggle(on); }
function sat_index_page(index, word) {
  omu_wait(true);
  omu_panel([index, word], function (data) { omu_wait(false); set_text("sat_page", data); });
}
function connect_to_new_sat(div, index) {
  set_text(div, '<b>Connecting to the satellite, please wait...</b>');
  omu_wait(true);
  omu_panel([index, "new_connect"], function (data) { omu_wait(false); set_text(div, data); });
}
function omu_tokens(names) { return names.map(function (n) { return get_value(n); }).join("?") + "?"; }
function omu_range(n) { return Array.from({ length: n }, function (_, i) { return i; }); }
function omu_sat_labels(s, prefix) {
  return omu_tokens(omu_range(8).map(function (c) { return prefix + s + "_" + c; }));
}
function omu_checks(names) { return names.map(function (n) { return is_checked(n); }).join("?") + "?"; }
function omu_relay_words(s) {
  const per = function (p) { return omu_range(8).map(function (c) { return p + s + "_" + c; }); };
  const radios = omu_range(8).map(function (c) { return omu_radio("rele_deactivation_status_" + s + "_" + c); });
  return [omu_tokens(per("event_attiv_")), omu_tokens(per("event_disattiv_")),
          omu_checks(per("rele_ch_enable_")), radios.join("?") + "?",
          omu_checks(per("rele_last_status_")), "0?0?0?0?0?0?0?0?",
          omu_tokens(per("event_attiv_delay_")), omu_tokens(per("event_attiv_delay_ut_")),
          omu_tokens(per("event_attiv_timer_")), omu_tokens(per("event_attiv_timer_ut_")),
          omu_tokens(per("event_disattiv_delay_")), omu_tokens(per("event_disattiv_delay_ut_"))];
}
function omu_sat_answer(div) {
  return function (data) { omu_wait(false); set_text(div, data); };
}
function save_new_sat_conf(div, index) {
  const s = index + 1;
  const detail = omu_range(17).map(function (k) { return "sat_detail_" + index + "_" + k; });
  const type = parseInt(get_value("sat_detail_" + index + "_8"), 10);
  let words = [index, "save_conf_new_sat", omu_tokens(detail),
               get_value("sat_s_description_" + index), get_value("sat_description_" + index)];
  if (type === 1 || type === 2) {
    const table = function (p) {
      const names = [];
      for (let m = 0; m < 3; ++m) for (let k = 0; k < 16; ++k) names.push(p + index + "_" + m + "_" + k);
      return omu_tokens(names);
    };
    const list = function (p, n) { return omu_tokens(omu_range(n).map(function (k) { return p + index + "_" + k; })); };
    words = words.concat([table("sat_offset_"), table("sat_cal_"), list("sat_cal_ref_", 6),
                          list("sat_rotomedia_", 4), list("sat_fune_", 8), omu_sat_labels(s, "mode_"),
                          omu_sat_labels(s, "label_"), omu_radio("sat_float_enabled_" + s)]);
    if (type === 2) words.push(omu_checks(omu_range(8).map(function (c) { return "disabled_ch_" + s + "_" + c; })));
  } else if (type === 3) {
    const list = function (p) { return omu_tokens(omu_range(3).map(function (k) { return p + index + "_" + k; })); };
    words = words.concat(omu_relay_words(s), [list("sat_db_fw_"), list("sat_db_hw_"),
                                               omu_sat_labels(s, "rele_label_")]);
  }
  omu_wait(true);
  omu_panel(words, omu_sat_answer(div));
}
function save_sat_conf(div, index) {
  const s = index + 1;
  const type = parseInt(get_value("sat_type_" + index), 10);
  let words = [index, "save_conf_sat", String(type), get_value("sat_s_description_" + index),
               get_value("sat_description_" + index)];
  if (type === 3) {
    words = words.concat(omu_relay_words(s), [omu_sat_labels(s, "rele_label_")]);
  } else {
    words = words.concat([omu_sat_labels(s, "mode_"), omu_sat_labels(s, "label_"),
                          omu_radio("sat_float_enabled_" + s)]);
    if (type === 2) words.push(omu_checks(omu_range(8).map(function (c) { return "disabled_ch_" + s + "_" + c; })));
  }
  omu_wait(true);
  omu_panel(words, omu_sat_answer(div));
}
function sat_uninstall(div, index, type) {
  if (!confirm("Uninstall satellite " + (index + 1) + "?")) return;
  omu_wait(true);
  omu_panel([index, "delete_sat", String(type)], omu_sat_answer(div));
}
// After a save: back to the list, with every status read again.
function sat_net_check(id) { set_text("sat_page", ""); sat_list(); }

// A satellite channel's user offset (cgi/sat_offset.cgi): Zeroing and Set make the channel read
// the value now (0, or the typed one), Reset clears the offset.
function omu_sat_offset(fields) {
  $.post("cgi/sat_offset.cgi", $.param(fields), function (data) { set_text("id_load", data); });
}
function set_offset_user(index, channel, code, mode, value) {
  omu_sat_offset({ op: "set", index: index, channel: channel, code: code, mode: mode,
                   value: String(value).trim() });
}
function reset_offset_user(index, channel, code, mode) {
  omu_sat_offset({ op: "reset", index: index, channel: channel, code: code, mode: mode });
}

// ---- Local inputs: config.cgi's page, saved through cgi/save_inputs.cgi.
function check_inputs_labels() {
  let ok = 1;
  $("#page input[name^='label_']").each(function () {
    const bad = omu_clean(this.value) !== this.value || this.value.length > 32;
    this.classList.toggle("invalid", bad);
    if (bad) ok = 0;
  });
  return ok;
}
function omu_local_form(root) {
  const fields = [];
  $(root).find("input[name^='label_'], input[name^='type_'], select[name^='type_'], input[name='s_cfg'], input[name='f_cfg']").each(function () {
    fields.push({ name: this.name, value: this.value });
  });
  fields.push({ name: "float_enabled", value: $(root).find("input[name='float_enabled']:checked").val() || "1" });
  return fields;
}
function save_labels_and_settings() {
  set_text("id_load", "<b>Saving...</b>");
  $.post("cgi/save_inputs.cgi", $.param(omu_local_form("#page")), function (data) { set_text("id_load", data); });
}
// The zeroing and reset of one channel (calibration.cgi's query: parameters after "@$").
function calibrate(slot, channel, code, type, offset, wanted, zeroing) {
  const q = ["x", slot, channel, type, offset, wanted, zeroing].join("@$") + "@$";
  $.get("cgi/calibration.cgi?" + q, function (data) { set_text("id_load", data); });
}

// ---- Calibration page (trimform.cgi).
function omu_with_config(done) {
  $.get("cgi/config.cgi", function (data) { const d = $("<div>").html(data); done(d); });
}
function set_all_inputs_type_to() {
  const code = $("select[name='in_type']").val();
  omu_with_config(function (d) {
    d.find("select[name^='type_']").each(function () { $(this).val(code); });
    $.post("cgi/save_inputs.cgi", $.param(omu_local_form(d)), function (data) { set_text("id_load", data); });
  });
}
// Zeroing of every channel of the slots: each one's user offset set so that it reads 0 now.
function omu_zero_offsets(slots) {
  omu_with_config(function (d) {
    const calls = [];
    d.find("select[name^='type_']").each(function () {
      const p = this.name.split("_"), slot = parseInt(p[1], 10) - 1;
      const offset = d.find("input[name='offset_" + p[1] + "_" + p[2] + "']").val() || 0;
      if (slots.indexOf(slot) >= 0) calls.push(["x", slot, p[2], this.value, offset, 0, 1].join("@$") + "@$");
    });
    const next = function () {
      if (!calls.length) { set_text("id_load", "<b>Offsets set to zero</b>"); return; }
      $.get("cgi/calibration.cgi?" + calls.shift(), next);
    };
    next();
  });
}
// Non-linearity rules (cgi/nonlinearity.cgi): a New Rule makes the channel read the value the
// multimeter shows now, in the channel's unit (mV, mA * 100).
function omu_rule(fields) {
  set_text("id_load", "<b>Saving...</b>");
  $.post("cgi/nonlinearity.cgi", $.param(fields), function (data) { set_text("id_load", data); });
}
function reset_non_linearity_rule_vg() { omu_rule({ op: "reset_vg" }); }
function reset_non_linearity_rule_vp() { omu_rule({ op: "reset_vp" }); }
function reset_non_linearity_rule_cc() { omu_rule({ op: "reset_cc" }); }
function reset_slot_rule(slot) { omu_rule({ op: "reset", slot: slot }); }
function new_slot_rule(slot, value) { omu_rule({ op: "new", slot: slot, value: String(value).trim() }); }
function reset_rule(slot, channel) { omu_rule({ op: "reset", slot: slot, channel: channel }); }
function new_rule(slot, channel, value) {
  omu_rule({ op: "new", slot: slot, channel: channel, value: String(value).trim() });
}
function calibrate_all() { omu_zero_offsets([0, 1, 2]); }
function calibrate_card_offset(slot) { omu_zero_offsets([slot]); }

// ---- Scaling: the linear plug-in's page through the plug-ins' runner.
function omu_plugin(cmd, id) {
  $.post("command-to-plugin.php", { cmd: escape(cmd), plugin_name: "ai/linear.cgi" },
         function (data) { set_text(id, data); });
}
function reboot() {
  set_text("id_load", "<b>Restarting the acquisition...</b>");
  $.get("cgi/reload_omu.cgi", function () { set_text("id_load", "<b>Restarted with the new settings.</b>"); });
}

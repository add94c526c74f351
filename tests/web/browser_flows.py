#!/usr/bin/python3
"""What a person does on the device's pages, with real clicks in headless Chromium (Selenium).

Runs inside a virtual device with the sample scenario whose web server serves the package's site
behind its login:
    browser_flows.py BASE_URL USER PASSWORD CONTROL_SOCKET SHOT_DIR DOWNLOAD_DIR
Prints "PASS flow" or "FAIL flow: why" per flow, then every request the browser made that did not
go to the device, and ends with 1 when anything failed, 77 when Selenium or the driver is missing.
"""
import json
import os
import re
import struct
import socket
import sys
import time
import traceback
import urllib.parse

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    print("SKIPPED: python3-selenium is not installed (scripts/deps.sh installs it)")
    sys.exit(77)

DRIVER = "/usr/bin/chromedriver"
if not os.access(DRIVER, os.X_OK):
    print("SKIPPED: chromium-driver is not installed (scripts/deps.sh installs it)")
    sys.exit(77)

base, user, password, control, shots, downloads = sys.argv[1:7]
origin = urllib.parse.urlsplit(base)


class Failed(Exception):
    pass


def control_request(line):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(control)
        s.sendall((line + "\n").encode())
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    return answer.decode()


def wait_for(what, check, timeout=30):
    end = time.monotonic() + timeout
    while True:
        try:
            got = check()
        except Exception:  # the page is changing under the check
            got = None
        if got:
            return got
        if time.monotonic() > end:
            raise Failed("no " + what + " within %d s" % timeout)
        time.sleep(0.2)


def read_device_file(path):
    with open(path, "rb") as f:
        return f.read()


options = webdriver.ChromeOptions()
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
          "--user-data-dir=/tmp/chromium", "--window-size=1280,1400"):
    options.add_argument(a)
options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                          "download.prompt_for_download": False})
options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
browser = webdriver.Chrome(service=Service(DRIVER), options=options)
browser.set_page_load_timeout(30)
requested = []  # every URL the pages asked for


def on_device(url):
    u = urllib.parse.urlsplit(url)
    return u.scheme in ("data", "blob", "about") or (u.hostname, u.port) == (origin.hostname,
                                                                             origin.port)




def take_requests():
    for entry in browser.get_log("performance"):
        m = json.loads(entry["message"])["message"]
        # The pages' own requests; the browser's background traffic is not the device's.
        if m["method"] == "Network.requestWillBeSent" and on_device(
                m["params"].get("documentURL", "")):
            requested.append(m["params"]["request"]["url"])


def open_page(page):
    browser.get(base + page)
    wait_for(page + "'s menu", lambda: browser.find_elements(By.ID, "menu_index"))


def shot(name):
    browser.save_screenshot(os.path.join(shots, name + ".png"))


def button(value, root=None):
    """The visible button whose text is value (the last one: the fragments replace forms)."""
    found = [b for b in (root or browser).find_elements(By.CSS_SELECTOR, "input[type=button]")
             if b.get_attribute("value") == value and b.is_displayed()]
    return found[-1] if found else None


def click(value):
    b = wait_for("button " + value, lambda: button(value))
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", b)
    b.click()


def text_of(element_id):
    return browser.find_element(By.ID, element_id).text


def overview_values():
    cells = [r.find_elements(By.TAG_NAME, "td")
             for r in browser.find_elements(By.CSS_SELECTOR, "#values tbody tr")]
    return {c[0].text: c[1].text for c in cells if len(c) == 3}


def satellite_status(number):
    cells = browser.find_elements(By.CSS_SELECTOR, "#sat_row_%d td" % number)
    return (cells[2].text, cells[2].get_attribute("class")) if len(cells) == 3 else None


# ---- the flows

def flow_overview():
    # The login in the address, as a person types it once; the pages after it need nothing more.
    host = "%s://%s:%s@%s/" % (origin.scheme, user, password, origin.netloc)
    browser.get(host)
    first = wait_for("values on the Overview", lambda: overview_values() or None)
    wait_for("a value that changes", lambda: overview_values() != first)
    wait_for("satellite 1 running", lambda: satellite_status(1) == ("RUN", "sat_ok"))
    if "PLANT" not in text_of("device"):
        raise Failed("device name missing: " + text_of("device"))
    shot("overview")
    control_request("sat fault 1 silent")
    try:
        status = wait_for("satellite 1's error", lambda: satellite_status(1)
                          if satellite_status(1) and satellite_status(1)[1] == "sat_err" else None)
        shot("overview-silent-satellite")
        if status[0] == "RUN":
            raise Failed("a silent satellite shown as running")
    finally:
        control_request("sat clear 1 all")
    wait_for("satellite 1 back", lambda: satellite_status(1) == ("RUN", "sat_ok"), 60)


def flow_install():
    control_request("sat add 5 type=AI serial=1005")
    open_page("satellites.html")
    click_install = wait_for("the Install button of SAT 5",
                             lambda: browser.find_element(By.ID, "install_4"))
    click_install.click()
    click("Connect")
    wait_for("the new satellite's form", lambda: button("Save"), 60)
    shot("satellites-install")
    click("Save")
    wait_for("the saved answer", lambda: "Configuration Saved!" in text_of("sat_page"), 60)
    open_page("index.html")
    wait_for("satellite 5 running on the Overview",
             lambda: satellite_status(5) == ("RUN", "sat_ok"), 60)
    open_page("satellites.html")
    wait_for("SAT 5 configurable", lambda: browser.find_element(By.ID, "configure_4"))
    shot("satellites")


def flow_local_inputs():
    open_page("inputs-configuration.php")
    label = wait_for("the label of slot A CH4", lambda: browser.find_element(By.ID, "label_1_3"))
    label.clear()
    label.send_keys("Tank level")
    Select(browser.find_element(By.ID, "type_1_3")).select_by_value("3")
    shot("local-inputs")
    click("Save")
    wait_for("the save's answer", lambda: text_of("id_load") and "Saving" not in text_of("id_load"))
    answer = text_of("id_load")
    # The reload starts adc8.out again, which takes the pending header in.
    wait_for("the reload", lambda: not os.path.exists("/home/omu/adc8_bk.omu"))
    open_page("inputs-configuration.php")
    label = wait_for("the page again", lambda: browser.find_element(By.ID, "label_1_3"))
    mode = Select(browser.find_element(By.ID, "type_1_3")).first_selected_option
    if label.get_attribute("value") != "Tank level" or mode.get_attribute("value") != "3":
        raise Failed("after the reload: label %r, mode %s (save said %r)" % (
            label.get_attribute("value"), mode.get_attribute("value"), answer))
    settings = read_device_file("/home/omu/adc8.omu")
    if settings[5 + 3] != 3:
        raise Failed("adc8.omu has mode %d for slot A CH4 after the reload" % settings[5 + 3])


def flow_calibration():
    user = "/home/omu/adc8_user.omu"
    open_page("calibration.html")
    click("Reset File")
    alert = wait_for("the reset's answer", lambda: browser.switch_to.alert)
    answer = alert.text
    alert.accept()
    if "User offset file reset" not in answer:
        raise Failed("the reset answered " + answer)
    wait_for("a cleared adc8_user.omu", lambda: os.path.exists(user) and
             read_device_file(user) == bytes(221))
    shot("calibration")
    click("Set SLOT A all CH offsets to Zero")
    # Slot A CH1 (+-10 V, a sine around 0 V) reads 0 from now on: its user offset, group 1.
    wait_for("the zeroing of slot A CH1 in adc8_user.omu",
             lambda: read_device_file(user)[29:31] != b"\0\0")
    wait_for("the zeroing's answer", lambda: "zero" in text_of("id_load"))


def overview_data():
    """The Overview's data as the page reads it, fetched by the open page (it holds the login)."""
    return browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "$.getJSON('cgi/overview.cgi').done(done).fail(function () { done(null); });")


# A rule's value is in the channel's unit: mV, or hundredths of mA.
RULE_UNITS = {"V": 1000, "mV": 1, "mA": 100}


def published(label):
    """The value a Modbus client reads for the dictionary entry named label, in the unit of the
    calibration page's rules, or None."""
    for v in (overview_data() or {}).get("values", []):
        if v["name"] == label and v["value"] is not None:
            if v["unit"] not in RULE_UNITS:
                raise Failed("%s in an unknown unit %r" % (label, v["unit"]))
            return float(v["value"]) * RULE_UNITS[v["unit"]]
    return None


def flow_rule():
    # Slot B CH1 (+-2 V, a constant input): the multimeter reads 40 mV more than the device,
    # which reads it within one count from then on.
    label = "Strain gauge"
    open_page("calibration.html")
    before = wait_for("slot B CH1 in the Overview's data", lambda: published(label))
    wanted = int(round(before)) + 40
    field = wait_for("slot B's multimeter field", lambda: browser.find_element(By.NAME, "multim1"))
    field.clear()
    field.send_keys(str(wanted))
    new_rule = [b for b in browser.find_elements(By.CSS_SELECTOR, "input[value='New Rule']")
                if b.get_attribute("onclick").startswith("new_rule(1,0,")]
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", new_rule[0])
    new_rule[0].click()
    wait_for("the rule's answer", lambda: text_of("id_load") and "Saving" not in text_of("id_load"))
    answer = text_of("id_load")
    shot("calibration-rule")
    try:
        wait_for("slot B CH1 reading the multimeter's value", lambda: abs(
            (published(label) or 1e9) - wanted) <= 1, 60)
    except Failed:
        raise Failed("slot B CH1 reads %s, not %d (the rule answered %r)" % (
            published(label), wanted, answer))


def flow_sat_offset():
    path = "/home/omu/sat_user.omu"
    record = 161  # sat_user.omu's record of a satellite
    start = read_device_file(path)
    open_page("satellites.html")
    wait_for("SAT 1 configurable", lambda: browser.find_element(By.ID, "configure_0")).click()
    wait_for("SAT 1's form", lambda: button("Save"), 60)
    browser.find_element(By.LINK_TEXT, "Show").click()
    # CH4, a constant input: Zeroing makes it read 0 from now on.
    zeroing = wait_for("CH4's Zeroing", lambda: [
        b for b in browser.find_elements(By.CSS_SELECTOR, "input[value='Zeroing']")
        if b.is_displayed() and b.get_attribute("onclick").startswith("set_offset_user(0, 3,")])
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", zeroing[0])
    zeroing[0].click()
    zeroed = wait_for("the zeroing in sat_user.omu", lambda: (lambda b: b if b != start else None)(
        read_device_file(path)))
    shot("satellite-offsets")
    if zeroed[record:] != start[record:] or zeroed[:record] == bytes(record):
        raise Failed("the zeroing of SAT 1 CH4 changed other records or none of its own")
    reset = [b for b in browser.find_elements(By.CSS_SELECTOR, "input[value='Reset']")
             if b.is_displayed() and b.get_attribute("onclick").startswith("reset_offset_user(0, 3,")]
    reset[0].click()
    wait_for("the reset in sat_user.omu", lambda: read_device_file(path) == start)


def flow_scaling():
    open_page("scaling.html")
    out_max = wait_for("the scaling form", lambda: browser.find_element(By.ID, "out_max_0"))
    out_max.clear()
    out_max.send_keys("2000")
    shot("scaling")
    click("Save")
    # Slot A CH1's Out Max, a big-endian float after In Min, In Max and Out Min.
    wait_for("the saved linear.cfg", lambda: read_device_file(
        "/var/www/plug-in/cfg/linear.cfg")[12:16] == struct.pack(">f", 2000.0))
    click("Reboot")
    wait_for("the restart's answer", lambda: "Restarted" in text_of("id_load"), 60)
    # Slot A CH1 (a sine of 2.5 V around 0 V on -10..10 V) now scaled onto 0..2000: about 1000.
    open_page("values-viewer.php")
    wait_for("the new scaling in the values viewer", lambda: any(
        400 < float(w) < 1600 for w in re.findall(r"-?\d+\.\d+", text_of("page"))))
    shot("values-viewer")


def flow_export():
    open_page("tools.php")
    browser.find_element(By.ID, "export").click()
    wait_for("the export's answer", lambda: "Sic files created" in text_of("page"), 60)
    for name in ("registertable.sic", "dictionary.sic"):
        browser.find_element(By.ID, "download_" + name.split(".")[0]).click()
        path = os.path.join(downloads, name)
        wait_for("the download of " + name, lambda: os.path.exists(path) and
                 os.path.getsize(path) > 0 and
                 open(path, "rb").read() == read_device_file("/var/www/" + name))
    shot("export")


failed = False
for name, flow in (("overview", flow_overview), ("install", flow_install),
                   ("local_inputs", flow_local_inputs), ("calibration", flow_calibration),
                   ("rule", flow_rule), ("sat_offset", flow_sat_offset),
                   ("scaling", flow_scaling), ("export", flow_export)):
    try:
        flow()
        print("PASS", name, flush=True)
    except Exception as e:
        failed = True
        shot("failed-" + name)
        print("FAIL %s: %s" % (name, e), flush=True)
        if not isinstance(e, Failed):
            traceback.print_exc()
        content = browser.find_elements(By.ID, "content")
        if content:
            print(content[0].get_attribute("innerHTML")[:4000])
    take_requests()

# The device has no internet: every request the pages made went to the device itself.
elsewhere = [u for u in requested if not on_device(u)]
for u in elsewhere:
    print("OFF-DEVICE", u)
print("requests: %d, off the device: %d" % (len(requested), len(elsewhere)))
browser.quit()
sys.exit(1 if failed or elsewhere or not requested else 0)

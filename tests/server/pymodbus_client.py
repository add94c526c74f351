#!/usr/bin/env python3
"""server.out in a virtual device against a second Modbus client, Debian's python3-pymodbus:
functions 3, 6, 16 and 43 are answered with "illegal function" under their own function code
and the next read of input registers on the same connection is answered; after a stray header
announcing 200 bytes, the next requests are answered.

    pymodbus_client.py OMU_VDEV DEVICE_TREE    starts a device and runs the client in it
Exit status 77 (a skip, with the reason printed) when pymodbus is missing."""
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
SERVER = "/home/omu/server.out"
IN_DEVICE = "--in-device"


def wait_listening(port, seconds):
    """Whether a connection to the port is accepted within the time."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


def check(client, failures):
    from pymodbus.mei_message import ReadDeviceInformationRequest
    from pymodbus.pdu import ExceptionResponse

    def read_is_answered(after):
        rr = client.read_input_registers(0, 2, slave=1)
        if rr.isError() or len(rr.registers) != 2:
            failures.append(f"read of input registers after {after}: {rr}")

    requests = {
        3: lambda: client.read_holding_registers(0, 2, slave=1),
        6: lambda: client.write_register(0, 7, slave=1),
        16: lambda: client.write_registers(0, [1, 2], slave=1),
        43: lambda: client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, slave=1)),
    }
    for function, send in requests.items():
        rr = send()
        if not (isinstance(rr, ExceptionResponse) and rr.original_code == function
                and rr.function_code == function | 0x80 and rr.exception_code == 1):
            failures.append(f"function {function}: {rr!r}, expected illegal function")
        read_is_answered(f"function {function}")

    client.socket.sendall(bytes([0, 1, 0, 0, 0, 200]))
    for i in range(20):
        read_is_answered(f"a stray header ({i})")


def in_device():
    from pymodbus.client import ModbusTcpClient

    with tempfile.TemporaryFile() as log:
        server = subprocess.Popen([SERVER], stdout=log, stderr=subprocess.STDOUT)
        failures = []
        try:
            if not wait_listening(502, 10):
                failures.append("server.out does not listen on port 502")
            else:
                client = ModbusTcpClient("127.0.0.1", port=502, timeout=2, retries=0)
                if not client.connect():
                    failures.append("pymodbus does not connect")
                else:
                    check(client, failures)
                    client.close()
            if server.poll() is not None:
                failures.append(f"server.out ended with status {server.returncode}")
        finally:
            server.kill()
            server.wait()
        for f in failures:
            print("FAILED:", f)
        if failures:
            log.seek(0)
            print(log.read().decode(errors="replace")[-2000:])
        return 1 if failures else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == IN_DEVICE:
        return in_device()
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    try:
        import pymodbus
        import pymodbus.client  # needs python3-serial-asyncio, which Debian only recommends
    except ImportError as e:
        print(f"SKIPPED: {e} for {sys.executable} (Debian packages python3-pymodbus and "
              "python3-serial-asyncio, installed by scripts/deps.sh): no second client is tried")
        return SKIP
    print(f"pymodbus {pymodbus.__version__}")
    vdev, tree = sys.argv[1:]
    run = subprocess.run([vdev, "run", "--tree", tree, "--timeout", "90", "--", sys.executable,
                          __file__, IN_DEVICE])
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())

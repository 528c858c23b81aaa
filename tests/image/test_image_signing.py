#!/usr/bin/env python3
"""Signing the sample image with sbsign gives the certificate table of the
file format: one WIN_CERTIFICATE (revision 0x0200, type 2, PKCS#7) at the
8-byte aligned end of the last section's stored bytes, running to the end
of the file with its length padded to a multiple of 8, named by the
certificate directory; sbverify accepts it with the signer's certificate.
The key is made for the test."""
import os
import shutil
import struct
import tempfile
import unittest

from image_test_support import boot_image_reader, read_file, run, setting


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.key, cls.cert = os.path.join(d, "db.key"), os.path.join(d, "db.crt")
        run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
             "-subj", "/CN=Halvo image test signer/", "-keyout", cls.key, "-out", cls.cert], check=True)
        cls.unsigned = setting("HALVO_SAMPLE_IMAGE")
        cls.signed = os.path.join(d, "signed.efi")
        result = run(["sbsign", "--key", cls.key, "--cert", cls.cert, "--output", cls.signed, cls.unsigned])
        if result.returncode != 0:
            raise AssertionError("sbsign failed: " + result.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_certificate_table(self):
        unsigned = read_file(self.unsigned)
        data = read_file(self.signed)
        image = boot_image_reader.read_boot_image(data)
        offset, size = image.directories[boot_image_reader.CERTIFICATE_DIRECTORY]
        self.assertEqual(offset, (image.stored_end() + 7) & ~7)
        self.assertEqual(offset, len(unsigned))
        self.assertEqual(offset + size, len(data), "the table runs to the end of the file")
        self.assertEqual(size % 8, 0)
        certificates = image.certificates()
        self.assertEqual(len(certificates), 1)
        cert = certificates[0]
        self.assertEqual((cert.offset, cert.revision, cert.certificate_type), (offset, 0x0200, 0x0002))
        self.assertEqual((cert.length + 7) & ~7, size)
        self.assertEqual(data[offset + cert.length:], bytes(size - cert.length), "zero padding")
        self.assertEqual(cert.signature[0], 0x30, "DER-encoded PKCS#7 SignedData")
        # Nothing else changed but the certificate directory entry (0xE8) and
        # the checksum (0x98), which the signer may set.
        for start, end in ((0, 0x98), (0x9C, 0xE8), (0xF0, len(unsigned))):
            self.assertEqual(data[start:end], unsigned[start:end], "bytes 0x%x-0x%x" % (start, end))

    def test_dw_length_is_the_header_and_one_der_signed_data(self):
        # Read at fixed offsets: the certificate directory at 0xE8, the
        # WIN_CERTIFICATE there, then one DER SEQUENCE (ContentInfo) whose
        # content type is PKCS#7 signedData and which ends at dwLength.
        data = read_file(self.signed)
        offset, size = struct.unpack_from("<II", data, 0xE8)
        length, revision, kind = struct.unpack_from("<IHH", data, offset)
        self.assertEqual((revision, kind), (0x0200, 0x0002))
        der = data[offset + 8:offset + length]
        self.assertEqual(der[0], 0x30)
        if der[1] & 0x80:
            count = der[1] & 0x7F
            content_length, header_length = int.from_bytes(der[2:2 + count], "big"), 2 + count
        else:
            content_length, header_length = der[1], 2
        self.assertEqual(8 + header_length + content_length, length, "dwLength: header and signature, no padding")
        signed_data_oid = bytes.fromhex("06092a864886f70d010702")
        self.assertEqual(der[header_length:header_length + len(signed_data_oid)], signed_data_oid)
        self.assertEqual(size, (length + 7) & ~7)
        self.assertEqual(offset + size, len(data))

    def test_sbverify_accepts_the_signature(self):
        result = run(["sbverify", "--cert", self.cert, self.signed])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification OK", result.stdout)

    def test_sbverify_rejects_another_signer(self):
        other_key, other_cert = os.path.join(self.dir.name, "other.key"), os.path.join(self.dir.name, "other.crt")
        run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
             "-subj", "/CN=someone else/", "-keyout", other_key, "-out", other_cert], check=True)
        self.assertNotEqual(run(["sbverify", "--cert", other_cert, self.signed]).returncode, 0)


if __name__ == "__main__":
    if not shutil.which("sbsign"):
        raise SystemExit("sbsign is missing: scripts/setup.sh installs sbsigntool")
    unittest.main()

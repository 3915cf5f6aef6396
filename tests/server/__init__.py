"""Scripted TLS test server and throwaway PKI (see README.md)."""

from .connection import Alert, ClientRecord, Result
from .messages import ClientHello
from .pki import Credential, TestPKI
from .records import ALERT, APPLICATION_DATA, CHANGE_CIPHER_SPEC, HANDSHAKE, SUITES, TLS10, TLS11, TLS12
from .steps import (HTTP_BANNER, SSH_BANNER, ApplicationData, Certificate, CertificateRequest, CertificateStatus,
                    ChangeCipherSpec, Close, Finished, Handshake, HelloRequest, NewSessionTicket, Packed, Raw,
                    ReadClientFlight, ReadClientHello, Record, Reset, SendAlert, ServerHello, ServerHelloDone,
                    ServerKeyExchange, SetRecordVersion, Stall, normal_script)
from .tls_server import ScriptedServer

__all__ = [
    "Alert", "ClientRecord", "Result", "ClientHello", "Credential", "TestPKI",
    "ALERT", "APPLICATION_DATA", "CHANGE_CIPHER_SPEC", "HANDSHAKE", "SUITES", "TLS10", "TLS11", "TLS12",
    "HTTP_BANNER", "SSH_BANNER", "ApplicationData", "Certificate", "CertificateRequest", "CertificateStatus",
    "ChangeCipherSpec", "Close", "Finished", "Handshake", "HelloRequest", "NewSessionTicket", "Packed", "Raw",
    "ReadClientFlight", "ReadClientHello", "Record", "Reset", "SendAlert", "ServerHello", "ServerHelloDone",
    "ServerKeyExchange", "SetRecordVersion", "Stall", "normal_script", "ScriptedServer",
]

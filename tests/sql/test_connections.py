"""What a server object and a user mapping add to the requests: time-outs, TLS, credentials."""
import base64
import os
import time

import pytest

import test_failures
from conftest import Database, secured_with
from scriptedserver import ScriptedServer, response, hits, named, silence

QUERY = "SELECT docname FROM {} WHERE param = 'query=q'"
HIT = response(hits(*named("a")))
SECRET = "s3cr3t-v4lu3"


@pytest.fixture
def remote(db):
    """remote(options, mapping, user, **table options): the table `far` on a server object of its own."""
    def make(options="", mapping=None, user="CURRENT_USER", **table):
        db.run("DROP SERVER IF EXISTS far CASCADE")
        place = f"address '{table.get('address', '127.0.0.1')}', port '{table.get('port', db.port)}'"
        db.run(f"CREATE SERVER far FOREIGN DATA WRAPPER veltranepgfdw OPTIONS ({options and options + ', '}{place})")
        if mapping is not None:
            db.run(f"CREATE USER MAPPING FOR {user} SERVER far {mapping and f'OPTIONS ({mapping})'}")
        db.make_table("far", server="far", **table)
    yield make
    db.run("DROP SERVER IF EXISTS far CASCADE")


@pytest.fixture
def guest(db):
    """A session of another role; what it made goes with it."""
    db.run("CREATE ROLE guest; GRANT CREATE ON SCHEMA public TO guest")
    session = Database(db.cluster, db.port)
    session.run("SET SESSION AUTHORIZATION guest")
    yield session
    session.connection.close()
    db.run("DROP OWNED BY guest CASCADE; DROP ROLE guest")


def authorizations(server):
    return [peer.headers["Authorization"] for peer in server.requests]


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


@pytest.mark.parametrize("mapping, user, sent", [
    (None, "", None), ("", "CURRENT_USER", None), ("nonsense 'x'", "CURRENT_USER", None),
    (f"username 'me', password '{SECRET}'", "CURRENT_USER", basic("me", SECRET)),
    ("username 'me'", "PUBLIC", basic("me", "")),
    ("username 'me', password 'pä:s s'", "PUBLIC", basic("me", "pä:s s")),
    (f"apikey '{SECRET}'", "CURRENT_USER", f"ApiKey {SECRET}"), (f"apikey '{SECRET}'", "PUBLIC", f"ApiKey {SECRET}")])
def test_credentials(db, remote, scripted, mapping, user, sent):
    """They go out in a header of each request, and nowhere else."""
    scripted.script = response(hits(*named("a"), total=2, scroll_id="x"))
    for esversion in (None, 7):
        remote("", mapping, user, port=scripted.port, connectortype="elasticsearchscroll", esversion=esversion)
        assert db.run(QUERY.format("far") + " LIMIT 1") == [("a",)]
        assert len(db.run(QUERY.format("far"))) == 2
    assert [peer.purpose for peer in scripted.requests] == ["first", "delete", "first", "next"] * 2
    assert authorizations(scripted) == [sent] * 8
    assert not [peer for peer in scripted.requests if SECRET in peer.path + peer.body.decode()]


def test_secrets_stay_secret(db, remote, scripted, guest):
    """Neither errors nor the log nor EXPLAIN show them, and other users cannot read them."""
    scripted.script = response('{"error":"no"}', "401 Unauthorized")
    remote("", f"username 'me', password '{SECRET}'", port=scripted.port, fullerrormsg="true")
    start, query = len(db.log()), QUERY.format("far")
    seen = [db.failure(query), db.run("EXPLAIN (VERBOSE) " + query)]
    db.run("ALTER SERVER far OPTIONS (SET port '1'); ALTER FOREIGN TABLE far OPTIONS (SET port '1')")
    seen += [db.failure(query), db.log()[start:], guest.run("SELECT * FROM pg_user_mappings")]
    assert SECRET not in str(seen)
    assert guest.failure("SELECT * FROM pg_user_mapping")[0] == "42501"


def test_a_view_uses_the_mapping_of_its_owner(db, remote, scripted, guest):
    scripted.script = HIT
    remote("", f"apikey '{SECRET}'", port=scripted.port)
    db.run(f"CREATE VIEW seen AS {QUERY.format('far')}; GRANT SELECT ON seen TO guest")
    db.run("CREATE USER MAPPING FOR guest SERVER far OPTIONS (apikey 'of-the-guest')")
    assert guest.run("SELECT * FROM seen") == [("a",)]
    assert authorizations(scripted) == [f"ApiKey {SECRET}"]


def test_credentials_go_nowhere_else(db, remote, scripted, guest):
    """Whoever may create a table on a server cannot have anybody's credentials sent to another place than its own."""
    scripted.script = HIT
    query = QUERY.format("trap")
    own = [{"address": None, "port": None}, {"address": "127.0.0.1", "port": None},
           {"address": "HTTP://127.0.0.1", "port": f"0{scripted.port}"[-5:]}]
    others = [{"port": 1}, {"address": "127.1", "port": 1}, *[{"address": address} for address in (
        "localhost", "https://127.0.0.1", "http://me:pass@127.0.0.1", "127.0.0.1:80/x", "127.0.0.1:1/")]]
    for mapped in ("PUBLIC", "guest", "CURRENT_USER"):
        remote("", f"apikey '{SECRET}'", mapped, port=scripted.port)
        db.run("GRANT USAGE ON FOREIGN SERVER far TO guest")
        # The one who made the table reads it, or hands it to the one whose mapping it is.
        reader = db if mapped == "CURRENT_USER" else guest
        for place in [*own, *others, {}]:
            if not place:  # The server names none.
                db.run("ALTER SERVER far OPTIONS (DROP port)")
            guest.make_table("trap", server="far", **{"port": scripted.port, **place})
            guest.run("GRANT SELECT ON trap TO PUBLIC")
            for statement in (query, "EXPLAIN " + query):
                assert place in own or reader.failure(statement) == ("HV000", test_failures.ELSEWHERE), place
            assert place not in own or reader.run(query) == [("a",)]
            assert authorizations(scripted) == [f"ApiKey {SECRET}"] * (place in own)
            del scripted.requests[:]
    # Without a mapping it is the table that says where.
    db.run("DROP USER MAPPING FOR CURRENT_USER SERVER far; ALTER SERVER far OPTIONS (ADD port '1')")
    assert db.run(query) == [("a",)]
    assert authorizations(scripted) == [None]


def test_timeouts(db, remote, scripted):
    scripted.script = silence
    for options in ("timeout '300'", "timeout '300', connecttimeout '100000'"):
        remote(options, port=scripted.port)
        begin = time.monotonic()
        assert db.failure(QUERY.format("far")) == ("HV000", "Curl error (28)")
        assert 0.25 < time.monotonic() - begin < 1.5
    assert len(scripted.requests) == 2


# ---- TLS -------------------------------------------------------------------------------------------------

REFUSED = ("HV000", "Curl error (60)")
# A machine may have no authorities of its own.
UNKNOWN = REFUSED if os.path.exists("/etc/ssl/certs/ca-certificates.crt") else ("HV000", "Curl error (77)")


@pytest.mark.parametrize("certificate, options, outcome", [
    ("good", "cafile '{}/good.pem'", [("a",)]), ("good", "cafile '{}/good.pem', tlsverify 'true'", [("a",)]),
    ("good", "", UNKNOWN), ("good", "cafile '{}/elsewhere.pem'", REFUSED),
    ("elsewhere", "cafile '{}/elsewhere.pem'", REFUSED), ("elsewhere", "tlsverify 'false'", [("a",)])])
def test_tls(db, remote, certificates, certificate, options, outcome):
    """Credentials go out to a server that proved itself, or for which proof was waived, and to no other."""
    with ScriptedServer(HIT, secured_with(certificates, certificate)) as server:
        remote(options.format(certificates), f"apikey '{SECRET}'", address="https://127.0.0.1", port=server.port)
        assert db.outcome(QUERY.format("far")) == outcome
        assert authorizations(server) == [f"ApiKey {SECRET}"] * (outcome == [("a",)])

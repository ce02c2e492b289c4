#!/usr/bin/perl
# An independent model of what Quillet does to one file, written apart from the
# C++ engine so that the two can check each other.
#
#   reference.pl expect FILE            the bytes the file should hold after a run
#   reference.pl manifest ROOT [--filter] [--as-user]
#                                       one line per regular file below ROOT:
#                                       path, mode, md5 now, md5 expected
#   reference.pl check MANIFEST WORK [--final]
#                                       every file of WORK against the manifest
#
# The rules: a file holding a NUL byte is never rewritten; a file without a
# write bit in its mode is never rewritten; otherwise the file is split into
# lines at CR LF, lone CR or lone LF (LF CR is two breaks), every line loses
# its leading bytes <= 0x20, empty lines go, CR LF follows every line, and the
# result is written only when strictly shorter than the file.
use strict;
use warnings;
use Digest::MD5 qw(md5_hex);
use File::Find;
use Fcntl ':mode';

sub compressed {
    my ($buf) = @_;
    my $out = '';
    my $len = length $buf;
    pos($buf) = 0;
    while (pos($buf) < $len) {
        $buf =~ /\G([^\r\n]*)\r?\n?/gc or die "reference: no progress";
        my $line = $1;
        $line =~ s/^[\x00-\x20]+//;
        $out .= "$line\r\n" if length $line;
    }
    return $out;
}

# Desktop filter: *.*htm*, *.*asp*, *.*php*, *.cfm, letters without case.
sub picked {
    my ($name) = @_;
    $name =~ s{.*/}{}s;
    return $name =~ /\..*(?:htm|asp|php)/is || $name =~ /\.cfm\z/is;
}

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or return undef;
    local $/;
    my $buf = <$fh>;
    close $fh;
    return defined $buf ? $buf : '';
}

# What the file should hold after a completed run, given its bytes and mode.
sub expected_bytes {
    my ($buf, $mode, $writable) = @_;
    return $buf unless $writable;
    return $buf if index($buf, "\0") >= 0;
    my $out = compressed($buf);
    return length($out) < length($buf) ? $out : $buf;
}

sub writable_for_run {
    my ($path, $mode, $as_user) = @_;
    return 0 unless $mode & 0222;          # no write bit: read-only for root too
    return $as_user ? (-w $path ? 1 : 0) : 1;
}

sub cmd_expect {
    my ($path) = @_;
    my @st = lstat $path or die "reference: $path: $!\n";
    my $buf = slurp($path);
    die "reference: cannot read $path\n" unless defined $buf;
    binmode STDOUT;
    print expected_bytes($buf, $st[2], writable_for_run($path, $st[2], $< != 0));
}

sub regular_files {
    my ($root) = @_;
    my @files;
    find({ no_chdir => 1, follow => 0, wanted => sub {
        my @st = lstat $_;
        push @files, $_ if @st && S_ISREG($st[2]);
    } }, $root);
    return sort @files;
}

sub rel { my ($root, $p) = @_; $p =~ s/^\Q$root\E\/?//s; return $p; }

# Paths may hold any byte but NUL; escape tab, newline and backslash.
sub esc { my ($s) = @_; $s =~ s/([\\\t\n])/sprintf('\\x%02x', ord $1)/ge; return $s; }
sub unesc { my ($s) = @_; $s =~ s/\\x([0-9a-f]{2})/chr hex $1/ge; return $s; }

sub cmd_manifest {
    my ($root, @opts) = @_;
    my %o = map { $_ => 1 } @opts;
    $root =~ s{/+\z}{};
    for my $f (regular_files($root)) {
        my @st = lstat $f;
        my $buf = slurp($f);
        defined $buf or die "reference: cannot read $f\n";
        my $r = rel($root, $f);
        my $exp = $buf;
        if (!$o{'--filter'} || picked($r)) {
            $exp = expected_bytes($buf, $st[2], writable_for_run($f, $st[2], $o{'--as-user'}));
        }
        printf "%s\t%o\t%s\t%s\t%d\t%d\n", esc($r), S_IMODE($st[2]), md5_hex($buf), md5_hex($exp),
            length $buf, length $exp;
    }
}

# Every file of WORK must be its original or its expected form (with --final:
# its expected form), keep its mode, and nothing but our temporary files may
# be new. Prints one summary line; exit 1 on any fault.
sub cmd_check {
    my ($manifest, $work, @opts) = @_;
    my %o = map { $_ => 1 } @opts;
    $work =~ s{/+\z}{};
    my %want;
    open my $mf, '<', $manifest or die "reference: $manifest: $!\n";
    while (my $l = <$mf>) {
        chomp $l;
        my ($r, $mode, $orig, $exp) = split /\t/, $l;
        $want{unesc($r)} = [oct $mode, $orig, $exp];
    }
    close $mf;
    my %n = map { $_ => 0 } qw(files original compressed saved bad missing modebad tmp extra);
    my @faults;
    my %seen;
    # An in-place rewrite (hard links) keeps the old content in a temporary
    # file until it is done: a page cut by a kill is whole again from it.
    my %kept;
    for my $f (regular_files($work)) {
        next unless rel($work, $f) =~ /\.quillet-tmp-[^\/]*\z/;
        my $buf = slurp($f);
        $kept{md5_hex($buf)} = 1 if defined $buf;
    }
    for my $f (regular_files($work)) {
        my $r = rel($work, $f);
        my $w = $want{$r};
        if (!$w) {
            if ($r =~ /\.quillet-tmp-[^\/]*\z/) { $n{tmp}++; push @faults, "leftover $r" if $o{'--final'}; }
            else { $n{extra}++; push @faults, "extra file $r"; }
            next;
        }
        $seen{$r} = 1;
        $n{files}++;
        my @st = lstat $f;
        my $buf = slurp($f);
        my $sum = defined $buf ? md5_hex($buf) : 'unreadable';
        my ($mode, $orig, $exp) = @$w;
        if ($sum eq $exp && $exp ne $orig) { $n{compressed}++; }
        elsif ($sum eq $orig) {
            $n{original}++;
            push @faults, "not compressed $r" if $o{'--final'} && $exp ne $orig;
        }
        elsif ($kept{$orig}) { $n{saved}++; }
        else { $n{bad}++; push @faults, "neither original nor expected: $r"; }
        if (S_IMODE($st[2]) != $mode) {
            $n{modebad}++;
            push @faults, sprintf("mode %o, was %o: %s", S_IMODE($st[2]), $mode, $r);
        }
    }
    for my $r (sort keys %want) {
        next if $seen{$r};
        $n{missing}++;
        push @faults, "missing $r";
    }
    print join(' ', map { "$_=$n{$_}" } qw(files original compressed saved bad missing modebad tmp extra)), "\n";
    if (@faults) {
        my $shown = 0;
        for (@faults) { last if ++$shown > 20; print STDERR "  FAULT: ", esc($_), "\n"; }
        print STDERR "  ... ", @faults - 20, " more\n" if @faults > 20;
        exit 1;
    }
    exit 0;
}

my $cmd = shift @ARGV // '';
if ($cmd eq 'expect' && @ARGV == 1) { cmd_expect(@ARGV); }
elsif ($cmd eq 'manifest' && @ARGV >= 1) { cmd_manifest(@ARGV); }
elsif ($cmd eq 'check' && @ARGV >= 2) { cmd_check(@ARGV); }
else { die "usage: reference.pl expect FILE | manifest ROOT [--filter] [--as-user] | check MANIFEST WORK [--final]\n"; }
